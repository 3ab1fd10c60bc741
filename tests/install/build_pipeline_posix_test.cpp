// The whole pipeline with the machine's real cargo on the fixture game project.
#include "install/build.h"

#include <gtest/gtest.h>

#include "install/installation.h"
#include "install/process.h"
#include "install/toolchain.h"
#include "support/build_harness.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::BuildHarness;

using test::path_text;

// The expected log line: every word in quotes, with the slot's folder as the output. The slot is
// the one being built, not the one installed.
std::string command_log_line(const BuildHarness& h, const std::string& slot) {
  return "+ \"cargo\" \"bundle\" \"--iso\" \"" + path_text(h.disc) + "\" \"--out\" \"" + path_text(h.data_dir / slot) + "\"\n";
}

// The machine's cargo must work here: the set-up script installs one when there is none.
class BuildPipeline : public ::testing::Test {
 protected:
  // A missing cargo fails the test instead of skipping it, and the assertion here keeps the test
  // body from running.
  void SetUp() override {
    auto cargo = tool_version("cargo");
    ASSERT_TRUE(cargo) << error_text(cargo.error());
  }
};

// Starts a built game the way Play does (working folder the data directory) and waits for it.
void expect_game_starts(const fs::path& executable, const fs::path& data_dir) {
  // Without this a marker from an earlier start in the same test would pass for a new one.
  fs::remove(data_dir / "game-started");
  ProcessCommand command;
  command.program = path_text(executable);
  // The marker is looked for in this folder; one written beside the executable, in its slot, would
  // not be found.
  command.working_dir = data_dir;
  auto ran = run_and_collect(command);
  ASSERT_TRUE(ran) << error_text(ran.error());
  EXPECT_TRUE(ran->status.success()) << ran->err;
  EXPECT_TRUE(fs::exists(data_dir / "game-started"));
}

// With nothing installed the build takes slot 0. The second must take the other slot, since the
// game in slot 0 is still the installed one while it runs.
TEST_F(BuildPipeline, FirstBuildGoesToSlotZeroAndTheNextToSlotOne) {
  BuildHarness h;
  auto first = h.run("v0.1.0");
  ASSERT_TRUE(first) << error_text(first.error());
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
  const fs::path game0 = h.data_dir / "0" / game_executable_name();
  ASSERT_TRUE(fs::is_regular_file(game0));
  expect_game_starts(game0, h.data_dir);

  // The two log lines are one chunk each, then cargo's output; the log holds exactly that.
  ASSERT_GE(h.chunks.size(), 3u);
  EXPECT_EQ(h.chunks[0], "Building source release v0.1.0\n");
  EXPECT_EQ(h.chunks[1], command_log_line(h, "0"));
  // Cargo's output may be cut anywhere, so only the upper bound on a chunk is checked, not where
  // it ends.
  for (const auto& chunk : h.chunks) EXPECT_LE(chunk.size(), OUTPUT_CHUNK_SIZE);
  EXPECT_EQ(h.log(), h.sink_bytes());
  EXPECT_NE(h.log().find("bundler: disc image " + path_text(h.disc)), std::string::npos);
  EXPECT_NE(h.log().find("bundler: building the game"), std::string::npos);  // its standard error
  EXPECT_TRUE(h.temp_entries().empty());
  EXPECT_TRUE(fs::exists(h.data_dir / "build.lock"));
  EXPECT_TRUE(h.lock_is_free());

  const std::string game0_bytes = test::read_file(game0);
  // Chunks pile up over runs. Left in place, the first build's lines would still be at 0 and 1,
  // and the sink would hold two builds while the log holds only the latest.
  h.chunks.clear();
  auto second = h.run("v0.2.0");
  ASSERT_TRUE(second) << error_text(second.error());
  EXPECT_EQ(h.record(), "1 v0.2.0\n");
  EXPECT_EQ(h.chunks.at(0), "Building source release v0.2.0\n");
  EXPECT_EQ(h.chunks.at(1), command_log_line(h, "1"));
  EXPECT_EQ(h.log(), h.sink_bytes());
  expect_game_starts(h.data_dir / "1" / game_executable_name(), h.data_dir);
  EXPECT_EQ(test::read_file(game0), game0_bytes);  // the previous slot is never touched
  EXPECT_TRUE(h.temp_entries().empty());
}

TEST_F(BuildPipeline, BundleStepExitingWith101LeavesTheInstalledGame) {
  BuildHarness h;
  // The record names slot 1, so the new build goes to slot 0. The installed game is plain text
  // because this test only compares its bytes and never starts it.
  test::write_file(h.data_dir / "installed", "1 v0.1.0\n");
  test::write_file(h.data_dir / "1" / game_executable_name(), "the installed game");
  // The disc file also steers the fixture's bundle step: its second line tells it how to behave,
  // here to exit with 101.
  test::write_file(h.disc, "elvo-fixture\nexit 101\n");

  auto result = h.run("v0.2.0");
  ASSERT_FALSE(result);
  // The bundle step's own code comes through cargo unchanged and ends up in the message.
  EXPECT_EQ(error_text(result.error()), "cargo failed (exit code: 101)");
  EXPECT_EQ(h.record(), "1 v0.1.0\n");
  EXPECT_EQ(test::read_file(h.data_dir / "1" / game_executable_name()), "the installed game");
  EXPECT_FALSE(fs::exists(h.data_dir / "0" / game_executable_name()));
  EXPECT_NE(h.log().find("bundler: exiting with code 101 as asked"), std::string::npos);
  EXPECT_EQ(h.log(), h.sink_bytes());
  EXPECT_TRUE(h.temp_entries().empty());
  EXPECT_TRUE(h.lock_is_free());
}

TEST_F(BuildPipeline, BundleStepThatLeavesNoExecutableFails) {
  BuildHarness h;
  // The command itself succeeds here, or the error would be "cargo failed". The build must
  // therefore look for the executable and not rely on the exit code alone.
  test::write_file(h.disc, "elvo-fixture\nno-bundle\n");
  auto result = h.run("v0.1.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(error_text(result.error()), "No game bundle found in " + path_text(h.data_dir / "0"));
  EXPECT_EQ(h.record(), "<none>");
  EXPECT_NE(h.log().find("bundler: leaving no bundle as asked"), std::string::npos);
  EXPECT_EQ(h.log(), h.sink_bytes());
  EXPECT_TRUE(h.temp_entries().empty());
  EXPECT_TRUE(h.lock_is_free());
}

// Output is passed on as raw bytes: a reader that held back half a character until the rest came
// would fail here.
TEST_F(BuildPipeline, CharacterSplitAcrossReadsReachesTheSinkSplit) {
  BuildHarness h;
  // The bundle step writes the first byte of "é", pauses, then writes the second.
  test::write_file(h.disc, "elvo-fixture\nsplit-utf8\n");
  auto result = h.run("v0.1.0");
  ASSERT_TRUE(result) << error_text(result.error());
  bool split_seen = false;
  // Written as i + 1 < size because size() - 1 would wrap to a huge number if there were no
  // chunks.
  for (std::size_t i = 0; i + 1 < h.chunks.size(); ++i) {
    // "é" is C3 A9 in UTF-8, so one chunk must end exactly after C3 and the next must begin with
    // A9.
    if (h.chunks[i].ends_with("split: \xC3") && h.chunks[i + 1].starts_with("\xA9\n")) split_seen = true;
  }
  EXPECT_TRUE(split_seen);
  EXPECT_NE(h.log().find("split: \xC3\xA9\n"), std::string::npos);
  EXPECT_EQ(h.log(), h.sink_bytes());
}

// The fixture has already found cargo by now, so it is hidden only for the build itself.
TEST_F(BuildPipeline, CargoNotFoundFailsAfterTheTwoLogLines) {
  BuildHarness h;
  test::TempDir empty;
  // PATH holds one empty folder, and CARGO_HOME and HOME name folders that don't exist, so a cargo
  // installed under the user's home can't be found either.
  test::ScopedEnv path("PATH", empty.path().string());
  test::ScopedEnv cargo_home("CARGO_HOME", (empty / "cargo-home").string());
  test::ScopedEnv home("HOME", (empty / "home").string());

  auto result = h.run("v0.1.0");
  ASSERT_FALSE(result);
  // The chain runs from the step that failed to its cause.
  EXPECT_EQ(result.error().chain, (std::vector<std::string>{"Cannot start cargo", "program not found"}));
  // The command is logged before the start is tried, so its line is there although nothing ran.
  EXPECT_EQ(h.log(), "Building source release v0.1.0\n" + command_log_line(h, "0"));
  EXPECT_EQ(h.log(), h.sink_bytes());
  EXPECT_EQ(h.record(), "<none>");
  EXPECT_TRUE(h.temp_entries().empty());
  EXPECT_TRUE(h.lock_is_free());
}

}  // namespace
}  // namespace elvo
