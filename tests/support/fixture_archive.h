// The fixture game project, packed the way GitHub serves a tag's source.
#pragma once

#include <filesystem>
#include <string>

namespace elvo::test {

// tests/fixtures/elvo-game in the source tree.
std::filesystem::path fixture_project_dir();

// `git archive --format=tar.gz` of a commit holding the fixture project (build products left out),
// every entry under `top_folder`/, starting with git's pax global header. Made once per top folder.
std::string fixture_source_archive(const std::string& top_folder = "elvo-decomp-0.1.0");

}  // namespace elvo::test
