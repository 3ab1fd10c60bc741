/*
 * Locates the test program and writes shell scripts as executable files.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_program.h"

namespace elvo::test {
namespace fs = std::filesystem;

// The link names the running test executable, so the working directory does not matter.
fs::path test_child_program() { return fs::read_symlink("/proc/self/exe").parent_path() / "elvo-test-child"; }

std::string program_name(std::string_view name) { return std::string(name); }

void write_shell_program(const fs::path& file, std::string_view body) {
  fs::create_directories(file.parent_path());
  {
    // The inner scope closes the file before it can be run; Linux refuses to execute a file still
    // open for writing.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << '\n';
    ASSERT_TRUE(out.good()) << "cannot write " << file;
  }
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

}  // namespace elvo::test
