// Small real programs written by a test: shell scripts on POSIX.
#pragma once

#include <filesystem>
#include <string_view>

namespace elvo::test {

// Writes an executable script at `file` (parents created) running `body` with /bin/sh.
void write_shell_program(const std::filesystem::path& file, std::string_view body);

}  // namespace elvo::test
