// The update-and-build pipeline under Wine: HTTPS download through the relay, the fake MinGW cargo's
// bundle step writing elvo-windows-x86_64.exe, crash exit codes, and a build lock held by another process.
#include "install/build.h"

#include <gtest/gtest.h>

#include "install/process.h"
#include "support/build_harness.h"
#include "support/fake_program.h"
#include "support/lingering_child.h"
#include "support/scoped_env.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;

// The build's command line as the log shows it: each part in quotes, backslashes doubled.
std::string logged(const fs::path& path) {
  std::string text;
  for (const char c : path.string()) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "\"" + text + "\"";
}

TEST(BuildWindows, BundlesTheWindowsGameIntoSlotZeroAndRecordsIt) {
  test::BuildHarness harness;
  auto run = harness.run("v0.1.0");
  ASSERT_TRUE(run.has_value()) << error_text(run.error());
  EXPECT_EQ(harness.record(), "0 v0.1.0\n");
  EXPECT_TRUE(fs::is_regular_file(harness.data_dir / "0" / "elvo-windows-x86_64.exe"));
  const std::string expected_start = "Building source release v0.1.0\n+ \"cargo\" \"bundle\" \"--iso\" " +
                                     logged(harness.disc) + " \"--out\" " + logged(harness.data_dir / "0") + "\n";
  EXPECT_TRUE(harness.log().starts_with(expected_start)) << harness.log();
  EXPECT_NE(harness.log().find("Bundling elvo-windows-x86_64.exe"), std::string::npos);
  EXPECT_EQ(harness.sink_bytes(), harness.log());
  EXPECT_TRUE(harness.temp_entries().empty());
  EXPECT_TRUE(harness.lock_is_free());

  // The next build goes into the other slot.
  ASSERT_TRUE(harness.run("v0.2.0").has_value());
  EXPECT_EQ(harness.record(), "1 v0.2.0\n");
}

TEST(BuildWindows, ACrashingCargoShowsItsCodeInHexAndChangesNothing) {
  test::BuildHarness harness;
  test::write_fake_program(harness.root / "crashing" / "bin" / "cargo.exe", "err thread 'main' panicked\\n\nexit 0xC0000005\n");
  test::ScopedEnv cargo_home("CARGO_HOME", (harness.root / "crashing").string());
  test::ScopedEnv path("PATH", (harness.root / "empty").string());
  auto run = harness.run("v0.1.0");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(error_text(run.error()), "cargo failed (exit code: 0xc0000005)");
  EXPECT_EQ(harness.record(), "<none>");
  EXPECT_TRUE(harness.log().ends_with("thread 'main' panicked\n")) << harness.log();
  EXPECT_TRUE(harness.temp_entries().empty());
}

// A bundle step that starts a server and leaves it running: the build still ends, as a success, with
// everything cargo printed and what the server printed half a second after cargo's exit, and another
// build may start at once. With the production grace: it must be over half a second and far below 20 s.
TEST(BuildWindows, ABackgroundProcessLeftByTheBundleStepDoesNotHoldTheBuild) {
  test::BuildHarness harness;
  const fs::path pid_file = harness.root / "lingering.pid";
  test::write_fake_program(harness.root / "serving" / "bin" / "cargo.exe",
                           test::leave_late_writer(pid_file, 500, "server-started") + "bundle\n");
  test::ScopedEnv cargo_home("CARGO_HOME", (harness.root / "serving").string());
  test::ScopedEnv path("PATH", (harness.root / "empty").string());
  Result<void> run = fail("not run");
  EXPECT_TRUE(test::finishes_within(std::chrono::seconds(20), pid_file, [&] { run = harness.run("v0.1.0"); }))
      << "the build waited for the leftover process";
  ASSERT_TRUE(run.has_value()) << error_text(run.error());
  EXPECT_TRUE(harness.log().ends_with("Bundling elvo-windows-x86_64.exe\nserver-started\n")) << harness.log();
  EXPECT_NE(harness.log().find("Compiling elvo v0.1.0\n"), std::string::npos);
  EXPECT_EQ(harness.sink_bytes(), harness.log());
  EXPECT_EQ(harness.record(), "0 v0.1.0\n");
  EXPECT_TRUE(harness.lock_is_free());
}

TEST(BuildWindows, NoCargoAnywhereIsCannotStartOverProgramNotFound) {
  test::BuildHarness harness;
  test::ScopedEnv cargo_home("CARGO_HOME", (harness.root / "nowhere").string());
  test::ScopedEnv path("PATH", (harness.root / "empty").string());
  auto run = harness.run("v0.1.0");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(error_text(run.error()), "Cannot start cargo: program not found");
}

TEST(BuildWindows, ALockHeldByAnotherProcessFailsAtOnceAndLeavesItsLogAlone) {
  test::BuildHarness harness;
  fs::create_directories(harness.data_dir);
  test::write_file(harness.data_dir / "build.log", "the other launcher's log\n");
  auto pipe = make_output_pipe();
  ASSERT_TRUE(pipe.has_value());
  auto holder = start_piped(ProcessCommand{test::test_child_program().string(),
                                           {"lock " + (harness.data_dir / "build.lock").string() + " 4000"}, {}, {},
                                           true, true},
                            std::move(*pipe));
  ASSERT_TRUE(holder.has_value());
  char said[16];
  auto n = read_output(**holder, said);  // "locked\n" once it holds the lock
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(std::string(said, *n), "locked\n");

  auto run = harness.run("v0.1.0");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(error_text(run.error()),
            "Another launcher may already be building: lock acquisition failed because the operation would block");
  EXPECT_EQ(harness.log(), "the other launcher's log\n");
  EXPECT_TRUE(wait_for_exit(**holder)->success());
  // Once the other process has gone, the lock is free again although the file stays.
  EXPECT_TRUE(harness.run("v0.1.0").has_value());
}

}  // namespace
}  // namespace elvo
