// boot on a real local application-data folder.
#include "main/boot.h"

#include <gtest/gtest.h>

#include "engine_services.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

using test::TempDir;
using test::write_file;

class BootTest : public ::testing::Test {
 protected:
  TempDir app_data;
  std::filesystem::path data_dir = app_data / "elvo-launcher";
  test::Desktop desktop;
  Services services = test::engine_services(desktop);
  // Without this, an ELVO_ISO set where the tests run could take the place of the default disc
  // path.
  test::ScopedEnv no_iso{"ELVO_ISO", std::nullopt};
};

TEST_F(BootTest, NormalStartRunsTheFirstCheckStep) {
  Booted booted = boot(app_data.path(), false, services);
  // The whole state is compared, so a field not set here must still have its default value after
  // boot.
  LauncherState expected;
  expected.data_dir = data_dir;
  expected.disc_path = data_dir / "Elvo (USA).iso";
  expected.rust_status = "Checking Rust…";
  expected.status = "Checking for updates…";
  expected.busy = Activity::Checking;
  EXPECT_EQ(booted.state, expected);
  EXPECT_EQ(booted.follow_up, FollowUp(ToolchainCheck{}));
  EXPECT_EQ(desktop.installation_reads, 1);
}

TEST_F(BootTest, NormalStartTakesTheStoredPathOrElvoIso) {
  {
    // The block ends before the file is written, which puts ELVO_ISO back to unset. The stored
    // path below is therefore tried on its own.
    test::ScopedEnv iso("ELVO_ISO", "/discs/from-env.iso");
    EXPECT_EQ(boot(app_data.path(), false, services).state.disc_path, "/discs/from-env.iso");
  }
  write_file(data_dir / "disc-path", "/discs/stored.iso");
  Booted booted = boot(app_data.path(), false, services);
  EXPECT_EQ(booted.state.disc_path, "/discs/stored.iso");
  EXPECT_EQ(booted.follow_up, FollowUp(ToolchainCheck{}));
}

TEST_F(BootTest, NormalStartReadsTheInstalledGame) {
  // The number names the folder under data_dir that holds the game, and the rest is the tag: "1
  // v0.1.0" leads to the executable in data_dir / "1".
  write_file(data_dir / "installed", "1 v0.1.0\n");
  write_file(data_dir / "1" / game_executable_name(), "game");
  Booted booted = boot(app_data.path(), false, services);
  EXPECT_EQ(booted.state.installation,
            (Installation{"v0.1.0", data_dir / "1" / game_executable_name(), true}));
}

TEST_F(BootTest, UnreadableDiscPathStartsNoCheck) {
  // A folder where the file should be cannot be read as text.
  std::filesystem::create_directories(data_dir / "disc-path");
  Booted booted = boot(app_data.path(), false, services);
  // The expected error comes from the same read boot makes, because the system's part of the text
  // differs between platforms. The fixed beginning is checked separately below.
  auto expected_error = disc_image_path(data_dir);
  ASSERT_FALSE(expected_error);
  EXPECT_EQ(booted.state.status, error_text(expected_error.error()));
  EXPECT_TRUE(booted.state.status.starts_with("Cannot read " + (data_dir / "disc-path").string() + ": "));
  EXPECT_EQ(booted.state.disc_path, "");
  EXPECT_EQ(booted.state.busy, Activity::Idle);
  EXPECT_EQ(booted.state.rust_status, "Checking Rust…");
  EXPECT_EQ(booted.follow_up, FollowUp(Nothing{}));
  // The disc path is read first, and its failure ends the start before the installation record is
  // looked at.
  EXPECT_EQ(desktop.installation_reads, 0);
}

TEST_F(BootTest, DiscPathThatIsNotUtf8StartsNoCheck) {
  // The byte FF cannot occur in UTF-8, so the file can be read but its content is not text.
  write_file(data_dir / "disc-path", "/discs/\xff.iso");
  Booted booted = boot(app_data.path(), false, services);
  EXPECT_TRUE(booted.state.status.starts_with("Cannot read ")) << booted.state.status;
  EXPECT_EQ(booted.follow_up, FollowUp(Nothing{}));
}

TEST_F(BootTest, UnreadableInstallationRecordStartsNoCheck) {
  write_file(data_dir / "installed", "nonsense");
  Booted booted = boot(app_data.path(), false, services);
  EXPECT_EQ(booted.state.status, error_text(read_installation(data_dir).error()));
  EXPECT_EQ(booted.state.busy, Activity::Idle);
  EXPECT_EQ(booted.follow_up, FollowUp(Nothing{}));
}

TEST_F(BootTest, SmokeTestStartsWithTheDemonstrationStateAndReadsNothing) {
  // Both files hold values that would show up in the state if boot read them. The zero counters
  // below say the same of the desktop's reads.
  write_file(data_dir / "disc-path", "/discs/stored.iso");
  write_file(data_dir / "installed", "0 v0.1.0\n");
  Booted booted = boot(app_data.path(), true, services);
  LauncherState expected;
  expected.data_dir = data_dir;
  expected.rust_status = "Checking Rust…";
  expected.latest_tag = "v0.1.0";
  expected.log = "Build started\nCompiling\nBundling\nBuild complete";
  expected.smoke_test = true;
  EXPECT_EQ(booted.state, expected);
  // The lines take 14, 10 and 9 bytes with their line breaks, and the last takes 14 without one:
  // 47.
  EXPECT_EQ(booted.state.log->size(), 47u);
  EXPECT_EQ(booted.follow_up, FollowUp(Nothing{}));
  EXPECT_EQ(desktop.disc_path_reads, 0);
  EXPECT_EQ(desktop.installation_reads, 0);
}

}  // namespace
}  // namespace elvo
