// The extended form of Windows paths that every engine file call on Windows goes through.
#include "install/win32_path.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace elvo {
namespace {

std::wstring current_folder() {
  wchar_t buffer[32768];
  const DWORD length = GetCurrentDirectoryW(32768, buffer);
  return std::wstring(buffer, length);
}

TEST(ExtendedPath, FormsForEachKindOfPath) {
  struct Case {
    std::wstring given, extended, plain;
  };
  const Case cases[] = {
      {L"C:\\Users\\a\\data", L"\\\\?\\C:\\Users\\a\\data", L"C:\\Users\\a\\data"},
      {L"c:/Users/a//data/", L"\\\\?\\c:\\Users\\a\\data", L"c:\\Users\\a\\data"},
      {L"C:\\a\\.\\b\\..\\c\\.", L"\\\\?\\C:\\a\\c", L"C:\\a\\c"},
      {L"C:\\..\\..\\x", L"\\\\?\\C:\\x", L"C:\\x"},
      {L"C:\\", L"\\\\?\\C:\\", L"C:\\"},
      // Trailing dots and blanks, and device names, are names like any other in the extended form.
      {L"C:\\data.\\end \\CON", L"\\\\?\\C:\\data.\\end \\CON", L"C:\\data.\\end \\CON"},
      {L"\\\\server\\share\\a\\..\\b", L"\\\\?\\UNC\\server\\share\\b", L"\\\\server\\share\\b"},
      {L"//server/share/b/", L"\\\\?\\UNC\\server\\share\\b", L"\\\\server\\share\\b"},
      // Already extended or a device: kept exactly, since their parts are not the system's to read.
      {L"\\\\?\\C:\\a\\..\\b.", L"\\\\?\\C:\\a\\..\\b.", L"C:\\a\\..\\b."},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.given).string());
    const std::wstring extended = extended_path(c.given);
    EXPECT_EQ(extended, c.extended);
    EXPECT_EQ(plain_path(extended).native(), c.plain);
  }
}

TEST(ExtendedPath, RelativePathsAreTakenFromTheCurrentFolder) {
  const std::wstring current = current_folder();
  const std::wstring expected = extended_path(current + L"\\sub\\file.txt");
  EXPECT_EQ(extended_path(L"sub/./other/../file.txt"), expected);
  EXPECT_TRUE(expected.starts_with(L"\\\\?\\"));
  EXPECT_TRUE(expected.ends_with(L"\\sub\\file.txt"));
  // Rooted: the current folder's drive.
  EXPECT_EQ(extended_path(L"\\top\\x"), L"\\\\?\\" + current.substr(0, 2) + L"\\top\\x");
  // Drive-relative, on the current folder's own drive.
  EXPECT_EQ(extended_path(current.substr(0, 2) + L"sub\\file.txt"), expected);
}

TEST(ExtendedPath, RootLengthCoversTheDriveOrShare) {
  EXPECT_EQ(extended_root_length(L"\\\\?\\C:\\a\\b"), 6u);
  EXPECT_EQ(extended_root_length(L"\\\\?\\UNC\\server\\share\\a"), std::wstring(L"\\\\?\\UNC\\server\\share").size());
  EXPECT_EQ(extended_root_length(L"\\\\.\\pipe\\x"), 4u);
}

}  // namespace
}  // namespace elvo
