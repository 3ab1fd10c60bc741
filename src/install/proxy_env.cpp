#include "install/proxy_env.h"

#include <initializer_list>

#include "install/environment.h"

namespace elvo {
namespace {

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = environment_variable(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

ProxySettings proxy_from_environment() {
  return {first_set({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}),
          first_set({"NO_PROXY", "no_proxy"})};
}

}  // namespace elvo
