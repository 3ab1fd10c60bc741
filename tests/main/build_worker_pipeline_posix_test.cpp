// The window core and the build worker over the real pipeline, with a stand-in cargo that prints a lot.
#include <gtest/gtest.h>

#include "channel_drain.h"
#include "engine_services.h"
#include "install/build.h"
#include "main/update.h"
#include "support/build_harness.h"
#include "support/fake_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

TEST(BuildWorkerPipeline, TheWindowKeepsTheLastBytesWhileTheBuildLogKeepsEverything) {
  test::BuildHarness h;
  test::TempDir bin;
  // Numbered lines, so that any lost, doubled or reordered piece shows.
  test::write_shell_program(bin / "cargo",
                            "i=0; while [ $i -lt 6000 ]; do echo \"build output line $i\"; i=$((i+1)); done\n"
                            "mkdir -p \"$5\" && printf game > \"$5/" + game_executable_name() + "\"\n");
  test::ScopedEnv path("PATH", test::path_text(bin.path()) + ":/usr/bin:/bin");

  test::Desktop desktop;
  desktop.build = [&h](const std::filesystem::path& data_dir, const std::filesystem::path& disc,
                       const std::string& tag, const ProgressSink& sink) {
    return update_and_build(data_dir, disc, tag, sink, h.server.endpoints());
  };
  Services services = test::engine_services(desktop);
  LauncherState state;
  state.data_dir = h.data_dir;
  state.disc_path = h.disc;
  state.rust_ok = true;
  state.latest_tag = "v0.1.0";

  FollowUp follow_up = update(state, UpdateAndBuild{}, services);
  ASSERT_TRUE(std::holds_alternative<BuildProgress>(follow_up));
  std::vector<Message> messages = test::drain_until_closed(*std::get<BuildProgress>(follow_up).receiver);
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(std::holds_alternative<BuildFinished>(messages.back()));
  for (Message& message : messages) update(state, std::move(message), services);

  EXPECT_EQ(state.status, "Build complete. Ready to play.");
  EXPECT_EQ(state.busy, Activity::Idle);
  const std::string whole = h.log();
  ASSERT_GT(whole.size(), 100000u);
  EXPECT_TRUE(whole.starts_with("Building source release v0.1.0\n+ \"cargo\" \"bundle\""));
  EXPECT_TRUE(whole.ends_with("build output line 5999\n"));
  ASSERT_TRUE(state.log);
  EXPECT_EQ(*state.log, whole.substr(whole.size() - LOG_LIMIT));
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
