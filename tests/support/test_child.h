// The Windows test program (tests/windows/test_child.cpp) and copies of it under other names.
#pragma once

#include <filesystem>
#include <string_view>

namespace elvo::test {

// The test program beside the running test executable.
std::filesystem::path test_child_program();

// Copies the test program to `file` (parents created) with `script` (one command a line) beside it.
void install_test_child(const std::filesystem::path& file, std::string_view script);

}  // namespace elvo::test
