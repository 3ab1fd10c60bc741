// Starting the installed game on Windows: elvo-windows-x86_64.exe of the active slot, in the data folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "install/installation.h"
#include "install/os_error_text.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"
#include "support/wait_for_file.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::appears;
using test::TempDir;

TEST(LaunchGameWindows, TheGameIsTheWindowsExecutable) { EXPECT_EQ(game_executable_name(), "elvo-windows-x86_64.exe"); }

// Slot 0 holds a decoy that would leave slot0-ran behind. The active slot's program notes its
// working directory and argument count, so the expected text ends in "|0".
TEST(LaunchGameWindows, StartsTheActiveSlotsGameInTheDataDirectoryWithoutArguments) {
  TempDir data;
  test::write_file(data / "installed", "1 v0.2.0\n");
  test::write_fake_program(data / "0" / "elvo-windows-x86_64.exe", "touch slot0-ran\n");
  test::write_fake_program(data / "1" / "elvo-windows-x86_64.exe", "note marker.tmp\n");
  auto launched = launch_game(data.path());
  ASSERT_TRUE(launched.has_value()) << error_text(launched.error());
  ASSERT_TRUE(appears(data / "marker.tmp"));
  // The marker is written under its final name, so it can be visible before its content is
  // complete; the pause gives the program time to finish writing.
  Sleep(200);
  EXPECT_EQ(test::read_file(data / "marker.tmp"), fs::canonical(data.path()).string() + "|0");
  EXPECT_FALSE(fs::exists(data / "slot0-ran"));
}

TEST(LaunchGameWindows, AMissingExecutableIsCannotOpenWithTheSystemsFileNotFoundMessage) {
  TempDir data;
  test::write_file(data / "installed", "1 v0.2.0\n");
  auto launched = launch_game(data.path());
  ASSERT_FALSE(launched.has_value());
  const fs::path executable = data / "1" / "elvo-windows-x86_64.exe";
  // The message text is fetched from the system because Windows words it in the installed
  // language; only the frame around it and the number 2 are fixed.
  EXPECT_EQ(error_text(launched.error()),
            "Cannot open " + executable.string() + ": " + os_error_message(ERROR_FILE_NOT_FOUND) + " (os error 2)");
  EXPECT_EQ(launched.error().chain.size(), 1u);
  // The number is also kept as a field, so callers can test for it without parsing the text.
  EXPECT_EQ(launched.error().os_code, ERROR_FILE_NOT_FOUND);
}

TEST(LaunchGameWindows, AFileThatIsNoProgramIsTheSystemsError) {
  TempDir data;
  test::write_file(data / "installed", "0 v0.1.0\n");
  test::write_file(data / "0" / "elvo-windows-x86_64.exe", "not a program");
  auto launched = launch_game(data.path());
  ASSERT_FALSE(launched.has_value());
  // The exact code is left open: the test needs only a nonzero system error and a message that
  // names the executable.
  EXPECT_NE(launched.error().os_code, 0);
  EXPECT_TRUE(error_text(launched.error()).starts_with("Cannot open " + (data / "0" / "elvo-windows-x86_64.exe").string() + ": "));
}

}  // namespace
}  // namespace elvo
