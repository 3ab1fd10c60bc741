// The window's file tests on Windows, by the engine's calls.
#include "main/services.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "main/view.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;

// A disc image in a folder whose name ends in a dot counts as ready (the plain form of the path would
// name another folder).
TEST(ServicesWindows, ADiscInAFolderNamedWithAFinalDotIsReady) {
  test::TempDir root;
  const fs::path folder = root / "discs.";
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder.native()).c_str(), nullptr));
  const fs::path disc = folder / "Elvo (USA).iso";
  HANDLE file = CreateFileW((L"\\\\?\\" + disc.native()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  LauncherState state;
  state.disc_path = disc;
  const std::string shown = view(state).disc_line;
  DeleteFileW((L"\\\\?\\" + disc.native()).c_str());
  RemoveDirectoryW((L"\\\\?\\" + folder.native()).c_str());
  EXPECT_EQ(shown, "Disc: " + disc.string());
}

}  // namespace
}  // namespace elvo
