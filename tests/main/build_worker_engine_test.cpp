// The build worker running the real pipeline, for the runs that end before any network or cargo.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "channel_drain.h"
#include "engine_services.h"
#include "install/build.h"
#include "install/file_ops.h"
#include "main/build_worker.h"
#include "main/update.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// The endpoints argument is left out here, so only runs that fail before the first download may
// use this.
const BuildFunction real_pipeline = [](const std::filesystem::path& data_dir, const std::filesystem::path& disc,
                                       const std::string& tag, const ProgressSink& sink) {
  return update_and_build(data_dir, disc, tag, sink);
};

using test::drain_until_closed;

// The disc is checked before anything is printed or logged, so the closing message is the only one
// and no build.log appears.
TEST(BuildWorkerEngine, AMissingDiscSendsOnlyBuildFinished) {
  TempDir root;
  const auto disc = root / "missing.iso";
  auto receiver = start_build_worker(root / "elvo-launcher", disc, "v0.1.0", real_pipeline);
  std::vector<Message> all = drain_until_closed(*receiver);
  ASSERT_EQ(all.size(), 1u);
  const auto& finished = std::get<BuildFinished>(all[0]);
  ASSERT_TRUE(finished.error);
  EXPECT_TRUE(finished.error->starts_with("Disc image not found: ")) << *finished.error;
  EXPECT_NE(finished.error->find("missing.iso"), std::string::npos) << *finished.error;
  EXPECT_FALSE(std::filesystem::exists(root / "elvo-launcher" / "build.log"));
}

TEST(BuildWorkerEngine, ABuildLockHeldElsewhereFailsTheBuildWithAnEmptyLog) {
  TempDir root;
  const auto data_dir = root / "elvo-launcher";
  const auto disc = root / "Elvo (USA).iso";
  write_file(disc, "disc image");
  std::filesystem::create_directories(data_dir);
  // Another launcher's lock: a second open of the same file, locked first.
  auto other = open_lock_file(data_dir / "build.lock");
  // This handle has to stay open until the channel is drained. The worker tries the lock on its
  // own thread, at some time after update has returned.
  ASSERT_TRUE(other);
  ASSERT_EQ(try_lock(**other), LockOutcome::Locked);

  test::Desktop desktop;
  desktop.build = real_pipeline;
  Services services = test::engine_services(desktop);
  LauncherState state;
  state.data_dir = data_dir;
  state.disc_path = disc;
  state.rust_ok = true;
  state.latest_tag = "v0.1.0";
  // update only starts the worker and hands back its receiver. No window loop runs here, so the
  // test drains the messages and passes the last one to update itself.
  FollowUp follow_up = update(state, UpdateAndBuild{}, services);
  ASSERT_TRUE(std::holds_alternative<BuildProgress>(follow_up));

  std::vector<Message> all = drain_until_closed(*std::get<BuildProgress>(follow_up).receiver);
  ASSERT_EQ(all.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<BuildFinished>(all[0]));
  ASSERT_TRUE(std::get<BuildFinished>(all[0]).error);
  // The text is copied out first because the next call moves the message away.
  const std::string error = *std::get<BuildFinished>(all[0]).error;
  update(state, std::move(all[0]), services);
  EXPECT_EQ(state.busy, Activity::Idle);
  // The log is present but empty: the build was started, and it failed before printing anything. A
  // log that was never set would not compare equal to "".
  EXPECT_EQ(state.log, "");
  EXPECT_EQ(state.status, "Build failed: " + error + "\nLog: " + (data_dir / "build.log").string());
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
