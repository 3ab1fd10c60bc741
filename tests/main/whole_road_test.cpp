// The whole road in the real window: checks against the local HTTPS server, a real cargo build of the
// fixture game streamed into the log box, the installed revision, and Play starting the built game.
#include <QFrame>

#include "install/release.h"
#include "support/build_harness.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

constexpr const char* LATEST = "/repos/brannholt/elvo-decomp/releases/latest";

TEST(WholeRoad, CheckBuildInstallAndPlayInTheWindow) {
  gui_app();
  test::BuildHarness harness;
  harness.server.on_get(LATEST, test::Reply{200, {{"Content-Type", "application/json"}},
                                             R"({"tag_name": "v0.1.0", "name": "Elvo 0.1.0"})", {}, {}});
  test::write_file(harness.data_dir / "disc-path", harness.disc.string());

  Runtime runtime(harness.data_dir.parent_path(), false, production_engine(harness.server.endpoints()));
  runtime.set_exit_action([] {});
  runtime.start();
  MainWindow& w = runtime.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(text_in(w, "discLine"), QString::fromStdString("Disc: " + harness.disc.string()));

  ASSERT_TRUE(wait_for([&] { return runtime.state().busy == Activity::Idle; }, 120000));
  ASSERT_TRUE(wait_for([&] { return child<TextBlock>(w, "updateLine")->isVisible(); }));
  EXPECT_EQ(text_in(w, "rustLine"), "Rust ready.");
  EXPECT_EQ(text_in(w, "updateLine"), "New version available: v0.1.0");
  EXPECT_EQ(harness.server.request_count(LATEST), 1);
  QPushButton* build = child<QPushButton>(w, "updateAndBuild");
  ASSERT_TRUE(build->isEnabled());

  QTest::mouseClick(build, Qt::LeftButton);
  ASSERT_EQ(runtime.state().busy, Activity::Building);
  EXPECT_TRUE(runtime.state().status.starts_with("Downloading and building v0.1.0…\nLog: "));
  // The log box shows cargo's own lines while the build still runs.
  bool streamed_while_building = false;
  ASSERT_TRUE(wait_for(
      [&] {
        if (runtime.state().busy == Activity::Building && child<QFrame>(w, "logBox")->isVisible() &&
            text_in(w, "logView").contains("\"cargo\" \"bundle\"")) {
          streamed_while_building = true;
        }
        return runtime.state().busy == Activity::Idle;
      },
      300000));
  EXPECT_TRUE(streamed_while_building);
  ASSERT_TRUE(wait_for([&] { return text_in(w, "statusLine") == "Build complete. Ready to play."; }))
      << runtime.state().status;
  EXPECT_TRUE(wait_for([&] { return text_in(w, "updateLine") == "Up to date: v0.1.0"; }));
  // What the window shows is the end of what the build wrote into its log file.
  const std::string log_file = harness.log();
  ASSERT_FALSE(log_file.empty());
  EXPECT_TRUE(log_file.ends_with(*runtime.state().log) || runtime.state().log->ends_with(log_file));

  QPushButton* play = child<QPushButton>(w, "play");
  ASSERT_TRUE(play->isEnabled());
  QTest::mouseClick(play, Qt::LeftButton);
  const std::filesystem::path marker = harness.data_dir / "game-started";
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(marker); }, 30000));
  EXPECT_EQ(text_in(w, "statusLine"), "Build complete. Ready to play.");
}

}  // namespace
}  // namespace elvo::test

// threaded-test: the tsan stage builds and runs this file.
