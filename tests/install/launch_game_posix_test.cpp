// Starting the installed game for real.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "install/installation.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"
#include "support/wait_for_file.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::appears;
using test::TempDir;

TEST(LaunchGame, StartsTheActiveSlotsGameInTheDataDirectory) {
  TempDir data;
  // The first field of the record selects the slot, so "1 v0.2.0" means the game in folder 1.
  test::write_file(data / "installed", "1 v0.2.0\n");
  // Decoys: the other slot's game must not run.
  test::write_shell_program(data / "0" / game_executable_name(), "echo wrong > slot0-ran");
  // The script records its working directory and its argument count. It writes to marker.tmp and
  // then renames it, so the marker appears only once its content is complete. pwd -P resolves
  // symbolic links, which is why the expected path is made canonical; "|0" means no arguments.
  test::write_shell_program(data / "1" / game_executable_name(),
                            "printf '%s|%s' \"$(pwd -P)\" \"$#\" > marker.tmp; mv marker.tmp marker");
  auto launched = launch_game(data.path());
  ASSERT_TRUE(launched.has_value()) << error_text(launched.error());
  ASSERT_TRUE(appears(data / "marker"));
  EXPECT_EQ(test::read_file(data / "marker"), fs::canonical(data.path()).string() + "|0");
  EXPECT_FALSE(fs::exists(data / "slot0-ran"));
}

TEST(LaunchGame, DoesNotWaitForTheGame) {
  TempDir data;
  test::write_file(data / "installed", "0 v1.0.0\n");
  // Redirecting the output keeps the sleeping script from holding an inherited pipe open after the
  // test has ended.
  test::write_shell_program(data / "0" / game_executable_name(), "exec >/dev/null 2>&1; sleep 3; echo late > late");
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(launch_game(data.path()).has_value());
  // Two seconds lie below the script's three second sleep, so a launch that waited for the game to
  // exit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(data / "late"));
}

TEST(LaunchGame, TwiceRunsTwoGamesSideBySide) {
  TempDir data;
  test::write_file(data / "installed", "0 v0.1.0\n");
  // Each game announces itself and keeps running until the test lets it go.
  test::write_shell_program(data / "0" / game_executable_name(),
                            "exec >/dev/null 2>&1; touch running.$$; while [ ! -e stop ]; do sleep 0.02; done; rm running.$$");
  // The second launch comes while the first game is still held in its loop. Each script puts its
  // own process id, $$, into its file name, so two games leave two files.
  ASSERT_TRUE(launch_game(data.path()).has_value());
  ASSERT_TRUE(launch_game(data.path()).has_value());
  auto running = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(data.path()))
      if (entry.path().filename().string().starts_with("running.")) ++count;
    return count;
  };
  // Polls for up to ten seconds, 400 times 25 ms, and stops as soon as both games have announced
  // themselves.
  for (int i = 0; i < 400 && running() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(running(), 2);
  // Both must be gone before the folder is, or they would wait for ever.
  test::write_file(data / "stop", "");
  for (int i = 0; i < 400 && running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(running(), 0);
}

TEST(LaunchGame, NoRecordMeansNoBuiltGameYet) {
  TempDir data;
  auto launched = launch_game(data.path());
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(error_text(launched.error()), "No built game yet");
}

TEST(LaunchGame, AnInvalidRecordIsReportedUnchanged) {
  TempDir data;
  test::write_file(data / "installed", "2 v0.2.0\n");
  // The record names slot 2, which is refused on reading. That error serves as the reference, so
  // launch_game must pass it on without adding context or wording of its own.
  auto record = read_installation(data.path());
  ASSERT_FALSE(record.has_value());
  auto launched = launch_game(data.path());
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(), record.error());
}

TEST(LaunchGame, AMissingExecutableIsOneMessageWithTheSystemError) {
  TempDir data;
  test::write_file(data / "installed", "1 v0.2.0\n");
  auto launched = launch_game(data.path());
  ASSERT_FALSE(launched.has_value());
  const fs::path executable = data / "1" / game_executable_name();
  EXPECT_EQ(error_text(launched.error()), "Cannot open " + executable.string() + ": No such file or directory (os error 2)");
  // Path and system error form a single link of the chain, not an outer message with a separate
  // cause.
  EXPECT_EQ(launched.error().chain.size(), 1u);
}

TEST(LaunchGame, AnExecutableThatCannotRunIsReported) {
  TempDir data;
  test::write_file(data / "installed", "0 v0.1.0\n");
  // The file is written as plain text without execute permission, so it exists but starting it
  // fails with EACCES, number 13.
  test::write_file(data / "0" / game_executable_name(), "not a program");
  auto launched = launch_game(data.path());
  ASSERT_FALSE(launched.has_value());
  const fs::path executable = data / "0" / game_executable_name();
  EXPECT_EQ(error_text(launched.error()), "Cannot open " + executable.string() + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace elvo
