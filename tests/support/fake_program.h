// Small real programs written by a test: copies of the test program (tests/helpers/test_child.cpp),
// each running the script of one-line commands beside it; on POSIX also shell scripts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "install/process.h"

namespace elvo::test {

// The test program, built beside the test executables.
std::filesystem::path test_child_program();

// The test program run with `script` as its arguments (one command each), output piped.
ProcessCommand test_child_command(std::vector<std::string> script);

// `name` as this system names a program's file ("tool.exe" on Windows).
std::string program_name(std::string_view name);

// Copies the test program to `file` (parents created) with `script` (one command a line) beside it,
// in the file named like it that ends in ".script".
void write_fake_program(const std::filesystem::path& file, std::string_view script);

// The test program's script lines that leave a process sleeping for days on its output and error
// (its id noted in `pid_file`), and that note the program's own process id in `pid_file`.
std::string linger_command(const std::filesystem::path& pid_file);
// The script line that leaves a process on the program's output that writes `line` and a line end
// `ms` milliseconds later, then notes in `pid_file` + ".went-on" that it went on, and then sleeps for
// days; its id noted in `pid_file`. `line` holds no double quote or backslash.
std::string late_line_command(const std::filesystem::path& pid_file, unsigned ms, const std::string& line);
std::string note_pid_command(const std::filesystem::path& pid_file);

// POSIX only: writes an executable script at `file` (parents created) running `body` with /bin/sh.
void write_shell_program(const std::filesystem::path& file, std::string_view body);

}  // namespace elvo::test
