// The launcher window on a real display: start-up, clicks, and the close request during a build.
#include <QCloseEvent>
#include <QFrame>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>

#include "install/stored_files.h"
#include "support/fake_program.h"
#include "support/scoped_env.h"
#include "main/update.h"
#include "window_fixture.h"

namespace elvo::testing {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { gui_app(); }
  void TearDown() override {
    engine.open_all();
    runtime.reset();
  }

  // A disc image that exists, chosen in an earlier run.
  void choose_existing_disc() {
    disc = home / "Elvo (USA).iso";
    test::write_file(disc, "disc");
    test::write_file(home / "elvo-launcher" / "disc-path", disc.string());
  }

  Runtime& start() {
    runtime = std::make_unique<Runtime>(home.path(), false, engine.make());
    runtime->set_exit_action([] {});
    runtime->start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&runtime->window()));
    return *runtime;
  }

  // Lets both checks answer and waits until the window shows the result.
  void finish_checks() {
    engine.rust_gate->open();
    engine.release_gate->open();
    ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
    ASSERT_TRUE(wait_for([&] { return child<TextBlock>(window(), "updateLine")->isVisible(); }));
  }

  MainWindow& window() { return runtime->window(); }
  QPushButton* button(const char* name) { return child<QPushButton>(window(), name); }

  test::TempDir home;
  std::filesystem::path disc;
  PacedEngine engine;
  std::unique_ptr<Runtime> runtime;
};

TEST_F(WindowTest, StartUpWindowWhileTheCheckRuns) {
  Runtime& r = start();
  MainWindow& w = r.window();
  EXPECT_EQ(w.windowTitle(), "Elvo Launcher");
  EXPECT_EQ(w.size(), QSize(540, 400));
  EXPECT_EQ(r.state().busy, Activity::Checking);
  EXPECT_EQ(text_in(w, "title"), "Elvo Launcher");
  EXPECT_EQ(text_in(w, "rustLine"), "Checking Rust…");
  EXPECT_EQ(text_in(w, "discLine"), "Choose your Elvo (USA) disc image.");
  EXPECT_EQ(text_in(w, "statusLine"), "Checking for updates…");
  EXPECT_TRUE(child<TextBlock>(w, "statusLine")->isVisible());
  EXPECT_FALSE(button("getRust")->isVisible());
  EXPECT_FALSE(child<QFrame>(w, "logBox")->isVisible());
  EXPECT_FALSE(child<TextBlock>(w, "updateLine")->isVisible());
  EXPECT_TRUE(button("chooseIso")->isEnabled());
  EXPECT_EQ(button("chooseIso")->text(), "Choose ISO…");
  EXPECT_FALSE(button("checkForUpdates")->isEnabled());
  EXPECT_FALSE(button("updateAndBuild")->isEnabled());
  EXPECT_FALSE(button("play")->isEnabled());
  for (const char* name : {"chooseIso", "checkForUpdates", "updateAndBuild", "play"}) {
    EXPECT_TRUE(button(name)->isVisible()) << name;
  }

  finish_checks();
  EXPECT_EQ(text_in(w, "rustLine"), "Rust ready.");
  EXPECT_EQ(text_in(w, "updateLine"), "New version available: v0.1.0");
  EXPECT_FALSE(child<TextBlock>(w, "statusLine")->isVisible());
  EXPECT_TRUE(button("checkForUpdates")->isEnabled());
  // No disc image yet, so nothing can be built.
  EXPECT_FALSE(button("updateAndBuild")->isEnabled());
}

TEST_F(WindowTest, MissingToolsShowGetRustRightBelowTheToolchainLine) {
  engine.missing = {"cargo", "rustc"};
  start();
  engine.rust_gate->open();
  ASSERT_TRUE(wait_for([&] { return button("getRust")->isVisible(); }));
  EXPECT_EQ(text_in(window(), "rustLine"),
            "Missing or not working: cargo, rustc. Install stable Rust, then check again.");
  EXPECT_EQ(button("getRust")->text(), "Get Rust (rustup.rs)");
  // Enabled while the release check still runs.
  EXPECT_EQ(runtime->state().busy, Activity::Checking);
  EXPECT_TRUE(button("getRust")->isEnabled());
  QWidget* line = child<TextBlock>(window(), "rustLine");
  const QPoint line_bottom = line->mapTo(&window(), QPoint(0, line->height()));
  const QPoint button_top = button("getRust")->mapTo(&window(), QPoint(0, 0));
  EXPECT_EQ(button_top.y(), line_bottom.y());
  EXPECT_EQ(button_top.x(), 20);
}

TEST_F(WindowTest, GetRustThatCannotOpenTheBrowserSaysSoInTheStatus) {
  test::write_shell_program(home / "bin" / "xdg-open", "exit 4\n");
  test::ScopedEnv path("PATH", (home / "bin").string() + ":/usr/bin:/bin");
  engine.missing = {"rustc"};
  start();
  engine.rust_gate->open();
  ASSERT_TRUE(wait_for([&] { return button("getRust")->isVisible(); }));
  QTest::mouseClick(button("getRust"), Qt::LeftButton);
  const QString expected = "Open https://rustup.rs/ in your browser: xdg-open failed (exit code: 4)";
  EXPECT_TRUE(wait_for([&] { return text_in(window(), "statusLine") == expected; }, 5000))
      << text_in(window(), "statusLine").toStdString();
}

TEST_F(WindowTest, ClickOnAnEnabledButtonSendsItsMessage) {
  start();
  finish_checks();
  ASSERT_TRUE(button("checkForUpdates")->isEnabled());
  QTest::mouseClick(button("checkForUpdates"), Qt::LeftButton);
  EXPECT_EQ(runtime->state().busy, Activity::Checking);
  EXPECT_EQ(runtime->state().status, "Checking for updates…");
  EXPECT_FALSE(runtime->state().latest_tag.has_value());
  // The checks answer at once this time; the chain runs to its end again.
  ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
  EXPECT_EQ(runtime->state().latest_tag, "v0.1.0");
}

TEST_F(WindowTest, ClickOnADisabledButtonSendsNothing) {
  Runtime& r = start();
  ASSERT_FALSE(button("checkForUpdates")->isEnabled());
  ASSERT_FALSE(button("updateAndBuild")->isEnabled());
  const LauncherState before = r.state();
  const int renders = r.renders();
  for (const char* name : {"checkForUpdates", "updateAndBuild", "play"}) {
    QTest::mouseClick(button(name), Qt::LeftButton);
  }
  QTest::qWait(50);
  EXPECT_EQ(r.state(), before);
  EXPECT_EQ(r.renders(), renders);
}

TEST_F(WindowTest, ReleaseOutsideTheButtonSendsNothing) {
  start();
  finish_checks();
  QPushButton* check = button("checkForUpdates");
  QTest::mousePress(check, Qt::LeftButton);
  QTest::mouseRelease(check, Qt::LeftButton, {}, QPoint(check->width() + 30, check->height() / 2));
  EXPECT_EQ(runtime->state().busy, Activity::Idle);
}

TEST_F(WindowTest, CloseIsRefusedWhileBuildingAndAcceptedAfterwards) {
  choose_existing_disc();
  Runtime& r = start();
  finish_checks();
  ASSERT_TRUE(button("updateAndBuild")->isEnabled());
  QTest::mouseClick(button("updateAndBuild"), Qt::LeftButton);
  ASSERT_EQ(r.state().busy, Activity::Building);
  ASSERT_TRUE(wait_for([&] { return text_in(window(), "logView") == "Compiling elvo v0.1.0"; }));
  EXPECT_TRUE(child<QFrame>(window(), "logBox")->isVisible());
  for (const char* name : {"chooseIso", "checkForUpdates", "updateAndBuild", "play"}) {
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(child<TextBlock>(window(), "updateLine")->isVisible());

  const std::string wait_text = "Please wait for the build to finish.\nLog: " + build_log_text(home / "elvo-launcher");
  for (int attempt = 0; attempt < 2; ++attempt) {
    window().close();
    EXPECT_FALSE(r.exit_requested());
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(r.state().status, wait_text);
    ASSERT_TRUE(wait_for([&] { return text_in(window(), "statusLine") == QString::fromStdString(wait_text); }));
  }

  engine.build_gate->open();
  ASSERT_TRUE(wait_for([&] { return r.state().busy == Activity::Idle; }));
  EXPECT_TRUE(r.state().status.starts_with("Build ")) << r.state().status;
  window().close();
  EXPECT_TRUE(r.exit_requested());
}

TEST_F(WindowTest, CloseDuringACheckEnds) {
  Runtime& r = start();
  ASSERT_EQ(r.state().busy, Activity::Checking);
  window().close();
  EXPECT_TRUE(r.exit_requested());
}

TEST_F(WindowTest, NoDataFolderBoxHasItsTitleTextIconAndOneButton) {
  gui_app();
  bool seen = false;
  QTimer::singleShot(100, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->windowTitle(), "Elvo Launcher");
    EXPECT_EQ(box->text(), "Cannot locate your user data directory.");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->parentWidget(), nullptr);
    box->button(QMessageBox::Ok)->click();
  });
  show_no_data_folder_box();
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace elvo::testing
