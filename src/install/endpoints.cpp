/*
 * Hands every caller the same default endpoints, built on first use.
 */
#include "install/endpoints.h"

namespace elvo {

const Endpoints& production_endpoints() {
  static const Endpoints endpoints;
  return endpoints;
}

}  // namespace elvo
