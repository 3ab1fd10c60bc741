/*
 * Finds the test program in the running executable's own folder, whatever the working directory,
 * and adds ".exe" to program names.
 */
#include <windows.h>

#include "support/fake_program.h"

namespace elvo::test {
namespace fs = std::filesystem;

fs::path test_child_program() {
  wchar_t buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return fs::path(std::wstring(buffer, length)).parent_path() / "elvo-test-child.exe";
}

std::string program_name(std::string_view name) { return std::string(name) + ".exe"; }

}  // namespace elvo::test
