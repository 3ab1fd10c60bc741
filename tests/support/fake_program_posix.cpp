#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_program.h"

namespace elvo::test {

void write_shell_program(const std::filesystem::path& file, std::string_view body) {
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << '\n';
    ASSERT_TRUE(out.good()) << "cannot write " << file;
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

}  // namespace elvo::test
