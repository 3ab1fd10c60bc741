// Play starts the real installed program; its failures become the status.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_services.h"
#include "main/update.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// Each test gets its own data folder under a temporary root. Members are built in the order
// declared, so root must stay above data_dir and desktop above services, which are made from them.
class PlayTest : public ::testing::Test {
 protected:
  TempDir root;
  std::filesystem::path data_dir = root / "elvo-launcher";
  test::Desktop desktop;
  Services services = test::engine_services(desktop);

  void SetUp() override {
    std::filesystem::create_directories(data_dir);
  }

  // Leaves installation unset, so a test that needs a built game must add one, and the test
  // without a record can use the state as it is.
  LauncherState idle() const {
    LauncherState state;
    state.data_dir = data_dir;
    state.rust_status = "Rust ready.";
    state.rust_ok = true;
    state.latest_tag = "v0.1.0";
    state.status = "Build complete. Ready to play.";
    return state;
  }
};

TEST_F(PlayTest, StartsTheInstalledGameInTheDataDirectoryAndChangesNothing) {
  // A game that leaves a marker in its working folder.
  const auto game = data_dir / "0" / game_executable_name();
  // The marker's path is relative, so finding it in data_dir proves both that the script ran and
  // which working folder it was given.
  write_file(game, "#!/bin/sh\necho played > marker\n");
  std::filesystem::permissions(game, std::filesystem::perms::owner_all);
  // The record names folder 0 and the tag, matching the path the script was written to and the
  // installation set below.
  write_file(data_dir / "installed", "0 v0.1.0\n");

  LauncherState state = idle();
  state.installation = Installation{"v0.1.0", game, false};
  const LauncherState before = state;
  EXPECT_EQ(update(state, Play{}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state, before);
  // The game runs as a process of its own, so its marker can appear after update has returned.
  // Polls up to 500 times at 10 ms, about 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(data_dir / "marker"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test::read_file(data_dir / "marker"), "played\n");
}

TEST_F(PlayTest, WithoutARecordTheStatusSaysSo) {
  LauncherState state = idle();
  EXPECT_EQ(update(state, Play{}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state.status, "No built game yet");
}

TEST_F(PlayTest, AGameThatCannotStartShowsTheEngineErrorText) {
  // The record points to folder 1, but no program is written there, so the launch has nothing to
  // open.
  write_file(data_dir / "installed", "1 v0.1.0\n");
  LauncherState state = idle();
  state.installation = Installation{"v0.1.0", data_dir / "1" / game_executable_name(), true};
  EXPECT_EQ(update(state, Play{}, services), FollowUp(Nothing{}));
  // Launching again directly gives the same failure, which supplies the expected text without
  // copying its wording here.
  auto expected = launch_game(data_dir);
  ASSERT_FALSE(expected);
  EXPECT_EQ(state.status, error_text(expected.error()));
  EXPECT_TRUE(state.status.starts_with("Cannot open ")) << state.status;
  EXPECT_EQ(state.busy, Activity::Idle);
}

}  // namespace
}  // namespace elvo
