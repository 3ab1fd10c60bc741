/*
 * Takes the harness's source archive from the git-made fixture archive.
 */
#include "support/build_harness.h"
#include "support/fixture_archive.h"

namespace elvo::test {

std::string harness_source_archive(const std::string& top) { return fixture_source_archive(top); }

}  // namespace elvo::test
