// update for every message in the states where it matters, on a real data directory.
#include "main/update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_services.h"
#include "install/error.h"
#include "main/progress_channel.h"
#include "support/odd_path.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// The result field takes either a LatestTag or a CheckFailed. This makes the message of a release
// check that succeeded, so a test can hand it straight to update.
UpdateChecked checked_tag(std::string tag) {
  UpdateChecked checked;
  checked.result = LatestTag{std::move(tag)};
  return checked;
}

UpdateChecked checked_error(std::string text) {
  UpdateChecked checked;
  checked.result = CheckFailed{std::move(text)};
  return checked;
}

// A test takes a LauncherState from one of the helpers below, passes it with a message to update,
// then compares the state, the returned FollowUp and what desktop recorded. Member order matters:
// data_dir and disc are formed from root, and services from desktop, so those two must be declared
// first. Tests change the answers in desktop after services exists, so services has to reach this
// very object and not a copy.
class UpdateTest : public ::testing::Test {
 protected:
  TempDir root;
  std::filesystem::path data_dir = root / "elvo-launcher";
  std::filesystem::path disc = root / "Elvo (USA).iso";
  test::Desktop desktop;
  Services services = test::engine_services(desktop);

  // The data directory must exist before the code under test can save into it, and the disc must
  // be a regular file, or UpdateAndBuild would be refused in tests that expect a build.
  void SetUp() override {
    std::filesystem::create_directories(data_dir);
    write_file(disc, "disc image");
  }

  std::string log_path() const { return (data_dir / "build.log").string(); }

  // The launcher after a successful check, ready to build.
  LauncherState idle_ready() const {
    // Meets the conditions of UpdateAndBuild: idle, rust_ok, a tag, and a disc that is a regular
    // file. Tests of a refusal spoil a copy of it. The installation stays absent until a test adds
    // one.
    LauncherState state;
    state.data_dir = data_dir;
    state.disc_path = disc;
    state.rust_status = "Rust ready.";
    state.rust_ok = true;
    state.latest_tag = "v0.2.0";
    return state;
  }

  // The tag is absent because CheckForUpdates drops it, while the toolchain line and rust_ok keep
  // their earlier values until RustChecked replaces them.
  LauncherState checking() const {
    LauncherState state = idle_ready();
    state.busy = Activity::Checking;
    state.latest_tag.reset();
    state.status = "Checking for updates…";
    return state;
  }

  // The log is present and not empty, so tests can tell text that was appended from text that was
  // replaced.
  LauncherState building() const {
    LauncherState state = idle_ready();
    state.busy = Activity::Building;
    state.log.emplace("Compiling");
    state.status = "Downloading and building v0.2.0…\nLog: " + log_path();
    return state;
  }

  // Writes an installation record for `slot` and, when asked, its game executable.
  Installation install(std::string_view slot, std::string_view revision, bool with_game = true) {
    // The record is one line of slot, space and revision: install("1", "v0.1.0") writes "1 v0.1.0"
    // and returns an Installation whose last member is true, as it is for slot 1.
    write_file(data_dir / "installed", std::string(slot) + " " + std::string(revision) + "\n");
    const auto game = data_dir / std::string(slot) / game_executable_name();
    if (with_game) write_file(game, "#!/bin/sh\n");
    return Installation{std::string(revision), game, slot == "1"};
  }

  // The message leaves the whole state as it was and asks for nothing.
  void expect_ignored(LauncherState state, Message message) {
    // update changes the state in place, so the comparison needs a copy from before the call.
    // Effects outside the state, such as an opened browser or a dialog, are not seen here; callers
    // check desktop for them.
    const LauncherState before = state;
    EXPECT_EQ(update(state, std::move(message), services), FollowUp(Nothing{}));
    EXPECT_EQ(state, before);
  }
};

TEST_F(UpdateTest, CheckForUpdatesStartsTheChainWithoutARecord) {
  LauncherState state = idle_ready();
  state.status = "Build complete. Ready to play.";
  // No record is on disk, so this remembered installation is stale and the fresh read has to clear
  // it.
  state.installation = Installation{"v0.1.0", data_dir / "0" / game_executable_name(), false};
  EXPECT_EQ(update(state, CheckForUpdates{}, services), FollowUp(ToolchainCheck{}));
  EXPECT_EQ(state.busy, Activity::Checking);
  EXPECT_FALSE(state.latest_tag);
  EXPECT_FALSE(state.installation);
  EXPECT_EQ(state.status, "Checking for updates…");
  EXPECT_EQ(state.rust_status, "Rust ready.");
  EXPECT_TRUE(state.rust_ok);
}

TEST_F(UpdateTest, CheckForUpdatesReadsTheRecordAfresh) {
  const Installation installed = install("1", "v0.1.0");
  LauncherState state = idle_ready();
  EXPECT_EQ(update(state, CheckForUpdates{}, services), FollowUp(ToolchainCheck{}));
  EXPECT_EQ(state.installation, installed);
}

// A record whose executable is missing counts as nothing installed, not as an error, so the check
// still goes on to the toolchain.
TEST_F(UpdateTest, CheckForUpdatesDropsARecordWhoseGameIsGone) {
  install("0", "v0.1.0", false);
  LauncherState state = idle_ready();
  EXPECT_EQ(update(state, CheckForUpdates{}, services), FollowUp(ToolchainCheck{}));
  EXPECT_FALSE(state.installation);
}

// Other tests read v0.1.0 without trouble, so it is slot 2 that makes this record unreadable. The
// failure shows in the status, while the launcher stays idle and keeps its tag and earlier
// installation.
TEST_F(UpdateTest, CheckForUpdatesWithAnUnreadableRecordStartsNothing) {
  write_file(data_dir / "installed", "2 v0.1.0\n");
  LauncherState state = idle_ready();
  const Installation earlier{"v0.1.0", data_dir / "0" / game_executable_name(), false};
  state.installation = earlier;
  EXPECT_EQ(update(state, CheckForUpdates{}, services), FollowUp(Nothing{}));
  auto expected = read_installation(data_dir);
  ASSERT_FALSE(expected);
  EXPECT_EQ(state.status, error_text(expected.error()));
  EXPECT_EQ(state.busy, Activity::Idle);
  EXPECT_EQ(state.latest_tag, "v0.2.0");
  EXPECT_EQ(state.installation, earlier);
}

TEST_F(UpdateTest, CheckForUpdatesIsIgnoredWhileSomethingRuns) {
  expect_ignored(checking(), CheckForUpdates{});
  expect_ignored(building(), CheckForUpdates{});
}

TEST_F(UpdateTest, RustCheckedSetsTheToolchainLineAndStartsTheReleaseCheck) {
  struct Case {
    std::vector<std::string> missing;
    std::string text;
  };
  // A missing tool does not stop the chain: the release check follows for all four answers, and
  // busy stays Checking until UpdateChecked arrives.
  const Case cases[] = {
      {{}, "Rust ready."},
      {{"cargo"}, "Missing or not working: cargo. Install stable Rust, then check again."},
      {{"rustc"}, "Missing or not working: rustc. Install stable Rust, then check again."},
      {{"cargo", "rustc"}, "Missing or not working: cargo, rustc. Install stable Rust, then check again."},
  };
  for (const Case& c : cases) {
    for (bool was_ok : {false, true}) {
      LauncherState state = checking();
      // The two flags start as opposites, so the answer has to set both. With was_ok true and
      // cargo missing, rust_ok goes from true to false and rust_missing from false to true.
      state.rust_ok = was_ok;
      state.rust_missing = !was_ok;
      EXPECT_EQ(update(state, RustChecked{c.missing}, services), FollowUp(ReleaseCheck{}));
      EXPECT_EQ(state.rust_status, c.text);
      EXPECT_EQ(state.rust_ok, c.missing.empty());
      EXPECT_EQ(state.rust_missing, !c.missing.empty());
      EXPECT_EQ(state.busy, Activity::Checking);
      EXPECT_EQ(state.status, "Checking for updates…");
    }
  }
}

TEST_F(UpdateTest, UpdateCheckedWithATagEndsTheCheck) {
  LauncherState state = checking();
  EXPECT_EQ(update(state, checked_tag("v0.3.0"), services), FollowUp(Nothing{}));
  EXPECT_EQ(state.busy, Activity::Idle);
  EXPECT_EQ(state.latest_tag, "v0.3.0");
  EXPECT_EQ(state.status, "");
}

TEST_F(UpdateTest, UpdateCheckedWithAnErrorLeavesTheTagAbsent) {
  LauncherState state = checking();
  EXPECT_EQ(update(state, checked_error("HTTP status client error (404 Not Found)"),
                   services),
            FollowUp(Nothing{}));
  EXPECT_EQ(state.busy, Activity::Idle);
  EXPECT_FALSE(state.latest_tag);
  EXPECT_EQ(state.status, "Update check failed: HTTP status client error (404 Not Found)");
}

TEST_F(UpdateTest, GetRustOpensTheInstallerSiteInAnyState) {
  for (const LauncherState& start : {idle_ready(), checking(), building()}) {
    // Cleared on each pass, or the second state would find two openings where one is expected.
    desktop.opened.clear();
    expect_ignored(start, GetRust{});
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"https://rustup.rs/"});
  }
}

TEST_F(UpdateTest, GetRustShowsTheSystemErrorWhenNoBrowserOpens) {
  desktop.browser_answer = std::unexpected(os_error(2));
  LauncherState state = checking();
  EXPECT_EQ(update(state, GetRust{}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state.status, "Open https://rustup.rs/ in your browser: " + error_text(os_error(2)));
  // The line above builds its expectation with the same error_text and would hold whatever that
  // returned, so the number is checked on its own.
  EXPECT_NE(state.status.find("(os error 2)"), std::string::npos);
}

TEST_F(UpdateTest, ChooseIsoAsksWithTheDialogsTitleAndFilter) {
  expect_ignored(idle_ready(), ChooseIso{});
  ASSERT_EQ(desktop.dialogs.size(), 1u);
  EXPECT_EQ(desktop.dialogs[0], std::make_tuple(std::string("Select your Elvo (USA) disc"),
                                                std::string("Disc image"), std::string("*.iso")));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "disc-path")) << "a cancelled dialog wrote the file";
}

TEST_F(UpdateTest, ChooseIsoStoresTheChosenPathEvenDuringACheck) {
  // The test does not create this file, so a path is stored without having to exist. The ß checks
  // that a name outside ASCII survives the way to disk and back.
  const std::filesystem::path chosen = root / "discs" / "Elvo (USA) ß.iso";
  desktop.dialog_answer = chosen;
  for (LauncherState state : {idle_ready(), checking()}) {
    state.disc_path.clear();
    LauncherState expected = state;
    expected.disc_path = chosen;
    EXPECT_EQ(update(state, ChooseIso{}, services), FollowUp(Nothing{}));
    EXPECT_EQ(state, expected);
    EXPECT_EQ(read_file(data_dir / "disc-path"), chosen.string());
    EXPECT_EQ(disc_image_path(data_dir), chosen);
  }
}

TEST_F(UpdateTest, ChooseIsoRefusesAPathWithoutUtf8Form) {
  write_file(data_dir / "disc-path", disc.string());
  // Two failures lead to one text: the dialog reports a name it cannot give as UTF-8, or it
  // returns a path that has no such form.
  for (IsoChoice answer : {IsoChoice(IsoNotUtf8{}), IsoChoice(root / test::name_without_utf8_form())}) {
    desktop.dialog_answer = answer;
    LauncherState state = idle_ready();
    EXPECT_EQ(update(state, ChooseIso{}, services), FollowUp(Nothing{}));
    EXPECT_EQ(state.status, "Cannot save disc path: ISO path is not UTF-8");
    EXPECT_EQ(state.disc_path, disc);
    EXPECT_EQ(read_file(data_dir / "disc-path"), disc.string());
  }
}

TEST_F(UpdateTest, ChooseIsoThatCannotBeSavedKeepsThePreviousPath) {
  // A data directory that is a file cannot take "disc-path".
  LauncherState state = idle_ready();
  state.data_dir = disc;
  desktop.dialog_answer = root / "other.iso";
  EXPECT_EQ(update(state, ChooseIso{}, services), FollowUp(Nothing{}));
  // The same write is tried again to obtain the system's own error, which can differ between
  // platforms. The last check shows that the file standing in the directory's place kept its
  // content.
  auto expected = write_file_atomically(disc, "disc-path", (root / "other.iso").string());
  ASSERT_FALSE(expected);
  EXPECT_EQ(state.status, "Cannot save disc path: " + error_text(expected.error()));
  EXPECT_EQ(state.disc_path, disc);
  EXPECT_EQ(read_file(disc), "disc image");
}

TEST_F(UpdateTest, UpdateAndBuildIsIgnoredUnlessEverythingHolds) {
  LauncherState state = idle_ready();
  std::vector<LauncherState> refused;
  refused.push_back(checking());
  refused.push_back(building());
  // The comma runs the push first, so back() is the new copy and state itself stays ready for the
  // following lines.
  refused.push_back(state), refused.back().rust_ok = false;
  refused.push_back(state), refused.back().rust_ok = false, refused.back().rust_missing = true;
  refused.push_back(state), refused.back().latest_tag.reset();
  refused.push_back(state), refused.back().disc_path.clear();
  refused.push_back(state), refused.back().disc_path = root.path();
  refused.push_back(state), refused.back().disc_path = root / "deleted.iso";
  for (const LauncherState& start : refused) expect_ignored(start, UpdateAndBuild{});
  EXPECT_TRUE(desktop.builds.empty());
}

TEST_F(UpdateTest, UpdateAndBuildStartsTheWorkerWithCopies) {
  LauncherState state = idle_ready();
  // Left from an earlier build, so the new one must empty the log and replace the status. The log
  // ends up present but empty, because BuildOutput is dropped when there is no log.
  state.log.emplace("output of the last build");
  state.status = "Build complete. Ready to play.";
  FollowUp follow_up = update(state, UpdateAndBuild{}, services);
  ASSERT_TRUE(std::holds_alternative<BuildProgress>(follow_up));
  const auto& receiver = std::get<BuildProgress>(follow_up).receiver;
  ASSERT_TRUE(receiver);
  EXPECT_EQ(state.busy, Activity::Building);
  EXPECT_EQ(state.log, "");
  EXPECT_EQ(state.status, "Downloading and building v0.2.0…\nLog: " + log_path());
  EXPECT_EQ(state.latest_tag, "v0.2.0");
  ASSERT_EQ(desktop.builds.size(), 1u);
  EXPECT_EQ(desktop.builds[0], std::make_tuple(data_dir, disc, std::string("v0.2.0")));
  EXPECT_EQ(follow_up, follow_up);
  EXPECT_NE(follow_up, FollowUp(BuildProgress{}));
}

TEST_F(UpdateTest, ABuildRunsFromUpdateAndBuildToBuildFinished) {
  // This takes the place of the real build. It writes the executable and the record before it
  // returns, because BuildFinished makes update read the record, which would otherwise show
  // nothing installed.
  desktop.build = [this](const std::filesystem::path& dir, const std::filesystem::path&, const std::string& tag,
                         const ProgressSink& sink) -> Result<void> {
    for (const std::string_view chunk : {"   Compiling elvo\r\n", "    Finished\r\n"}) sink(chunk);
    write_file(dir / "1" / game_executable_name(), "#!/bin/sh\n");
    write_file(dir / "installed", "1 " + tag + "\n");
    return {};
  };
  LauncherState state = idle_ready();
  FollowUp follow_up = update(state, UpdateAndBuild{}, services);
  auto receiver = std::get<BuildProgress>(follow_up).receiver;
  for (;;) {
    Drained drained = receiver->try_take_all();
    // The messages are handled before closed is tested, so a last batch that comes together with
    // the closing still reaches update.
    for (auto& message : drained.messages) {
      EXPECT_EQ(update(state, std::move(message), services), FollowUp(Nothing{}));
      receiver->handled();
    }
    if (drained.closed) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(state.busy, Activity::Idle);
  // The log keeps the raw bytes, carriage returns included; log_text turns them into plain lines
  // for display.
  EXPECT_EQ(state.log, "   Compiling elvo\r\n    Finished\r\n");
  EXPECT_EQ(state.status, "Build complete. Ready to play.");
  EXPECT_EQ(state.installation, (Installation{"v0.2.0", data_dir / "1" / game_executable_name(), true}));
}

TEST_F(UpdateTest, BuildOutputGrowsAPresentLogOnly) {
  LauncherState state = building();
  // The chunk ends with the first byte of a three-byte UTF-8 character. Output can be cut there,
  // so the bytes are appended as they are and not replaced.
  EXPECT_EQ(update(state, BuildOutput{" more\xe2"}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state.log, "Compiling more\xe2");
  LauncherState no_log = idle_ready();
  expect_ignored(no_log, BuildOutput{"stray"});
}

TEST_F(UpdateTest, BuildFinishedWithSuccessReadsTheRecord) {
  const Installation installed = install("0", "v0.2.0");
  LauncherState state = building();
  EXPECT_EQ(update(state, BuildFinished{}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state.busy, Activity::Idle);
  EXPECT_EQ(state.status, "Build complete. Ready to play.");
  EXPECT_EQ(state.installation, installed);
  EXPECT_EQ(state.log, "Compiling");
  EXPECT_EQ(state.latest_tag, "v0.2.0");
}

TEST_F(UpdateTest, BuildFinishedWithSuccessButNoRecordLeavesNothingToPlay) {
  LauncherState state = building();
  // With no record at all this older installation is dropped, unlike the unreadable record in the
  // next test, which keeps it.
  state.installation = Installation{"v0.1.0", data_dir / "0" / game_executable_name(), false};
  update(state, BuildFinished{}, services);
  EXPECT_EQ(state.status, "Build complete. Ready to play.");
  EXPECT_FALSE(state.installation);
}

TEST_F(UpdateTest, BuildFinishedWithAnUnreadableRecordIsAFailure) {
  // Slot 0 is valid, so it is the revision "latest" that is refused. The build itself reported
  // success, yet the status must call it failed, since the record cannot tell what is installed.
  write_file(data_dir / "installed", "0 latest\n");
  LauncherState state = building();
  const Installation earlier{"v0.1.0", data_dir / "0" / game_executable_name(), false};
  state.installation = earlier;
  EXPECT_EQ(update(state, BuildFinished{}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state.busy, Activity::Idle);
  EXPECT_EQ(state.status, "Build failed: " + error_text(read_installation(data_dir).error()) + "\nLog: " + log_path());
  EXPECT_EQ(state.installation, earlier);
}

TEST_F(UpdateTest, BuildFinishedWithAnErrorShowsItAndTheLog) {
  LauncherState state = building();
  EXPECT_EQ(update(state, BuildFinished{"Another build is running"}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state.busy, Activity::Idle);
  EXPECT_EQ(state.status, "Build failed: Another build is running\nLog: " + log_path());
  EXPECT_EQ(state.log, "Compiling");
  EXPECT_FALSE(state.installation);
  EXPECT_EQ(desktop.installation_reads, 0);
}

TEST_F(UpdateTest, CloseRequestedDuringABuildIsRefusedEveryTime) {
  LauncherState state = building();
  state.status = "Downloading…";
  // The second request gets the same text as the first, which shows that the status is replaced
  // and not extended.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(update(state, CloseRequested{}, services), FollowUp(Nothing{}));
    EXPECT_EQ(state.status, "Please wait for the build to finish.\nLog: " + log_path());
    EXPECT_EQ(state.busy, Activity::Building);
  }
  update(state, BuildFinished{"boom"}, services);
  EXPECT_EQ(update(state, CloseRequested{}, services), FollowUp(Exit{}));
}

// Unlike a build, a running check does not hold the program back.
TEST_F(UpdateTest, CloseRequestedWhileIdleOrCheckingEndsTheProgram) {
  for (LauncherState state : {idle_ready(), checking()}) {
    const LauncherState before = state;
    EXPECT_EQ(update(state, CloseRequested{}, services), FollowUp(Exit{}));
    EXPECT_EQ(state, before);
  }
}

TEST_F(UpdateTest, BuildLogTextIsTheDataDirectoryWithBuildLog) {
  EXPECT_EQ(build_log_text("/home/u/.local/share/elvo-launcher"), "/home/u/.local/share/elvo-launcher/build.log");
}

}  // namespace
}  // namespace elvo
