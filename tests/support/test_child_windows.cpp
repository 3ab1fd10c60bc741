/*
 * Finds the test program beside the running executable and sets up copies of it, each paired with
 * its own script.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_child.h"

namespace elvo::test {
namespace fs = std::filesystem;

fs::path test_child_program() {
  wchar_t buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return fs::path(std::wstring(buffer, length)).parent_path() / "elvo-test-child.exe";
}

void install_test_child(const fs::path& file, std::string_view script) {
  fs::create_directories(file.parent_path());
  fs::copy_file(test_child_program(), file, fs::copy_options::overwrite_existing);
  // The script takes the copy's name with the extension swapped: tool.exe gets tool.script.
  fs::path script_file = file;
  script_file.replace_extension(".script");
  write_file(script_file, script);
}

}  // namespace elvo::test
