// The launcher window on a real display: start-up, clicks, and the close request during a build.
#include <QCloseEvent>
#include <QFrame>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "install/stored_files.h"
#include "main/update.h"
#include "support/scoped_env.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

// Both checks wait at the engine's gates until finish_checks() opens them, so the checking state
// can be examined at leisure and cannot slip past between two expectations.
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
  // The release gate stays shut, which keeps the launcher in Activity::Checking for the
  // expectations below.
  engine.rust_gate->open();
  ASSERT_TRUE(wait_for([&] { return button("getRust")->isVisible(); }));
  EXPECT_EQ(text_in(window(), "rustLine"),
            "Missing or not working: cargo, rustc. Install stable Rust, then check again.");
  EXPECT_EQ(button("getRust")->text(), "Get Rust (rustup.rs)");
  // Enabled while the release check still runs.
  EXPECT_EQ(runtime->state().busy, Activity::Checking);
  EXPECT_TRUE(button("getRust")->isEnabled());
  QWidget* line = child<TextBlock>(window(), "rustLine");
  // Both points are mapped into window coordinates, so they compare even if the two widgets have
  // different parents. Equal y values mean no gap and no overlap.
  const QPoint line_bottom = line->mapTo(&window(), QPoint(0, line->height()));
  const QPoint button_top = button("getRust")->mapTo(&window(), QPoint(0, 0));
  EXPECT_EQ(button_top.y(), line_bottom.y());
  EXPECT_EQ(button_top.x(), 20);
}

TEST_F(WindowTest, ClickOnAnEnabledButtonSendsItsMessage) {
  start();
  finish_checks();
  ASSERT_TRUE(button("checkForUpdates")->isEnabled());
  QTest::mouseClick(button("checkForUpdates"), Qt::LeftButton);
  // mouseClick delivers its events before it returns, so the new state is read without waiting.
  // The old tag must already be gone at this point, before the new answer is in.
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
  // A copy, so that later changes in the runtime cannot change what is compared against.
  const LauncherState before = r.state();
  const int renders = r.renders();
  for (const char* name : {"checkForUpdates", "updateAndBuild", "play"}) {
    QTest::mouseClick(button(name), Qt::LeftButton);
  }
  // Lets the event loop run, so a message that was wrongly queued by a click would be handled
  // before the comparison.
  QTest::qWait(50);
  EXPECT_EQ(r.state(), before);
  EXPECT_EQ(r.renders(), renders);
}

TEST_F(WindowTest, ReleaseOutsideTheButtonSendsNothing) {
  start();
  finish_checks();
  QPushButton* check = button("checkForUpdates");
  QTest::mousePress(check, Qt::LeftButton);
  // The release lands 30 pixels past the right edge at mid-height. A QPushButton emits clicked
  // only when the button is released over it.
  QTest::mouseRelease(check, Qt::LeftButton, {}, QPoint(check->width() + 30, check->height() / 2));
  EXPECT_EQ(runtime->state().busy, Activity::Idle);
}

TEST_F(WindowTest, CloseIsRefusedWhileBuildingAndAcceptedAfterwards) {
  // Has to come before start(), because the disc stands for one chosen in an earlier run.
  choose_existing_disc();
  Runtime& r = start();
  finish_checks();
  ASSERT_TRUE(button("updateAndBuild")->isEnabled());
  QTest::mouseClick(button("updateAndBuild"), Qt::LeftButton);
  ASSERT_EQ(r.state().busy, Activity::Building);
  // The build gate is still shut, so this text arrives from a running build and the state stays
  // Building until the gate opens below.
  ASSERT_TRUE(wait_for([&] { return text_in(window(), "logView") == "Compiling elvo v0.1.0"; }));
  EXPECT_TRUE(child<QFrame>(window(), "logBox")->isVisible());
  for (const char* name : {"chooseIso", "checkForUpdates", "updateAndBuild", "play"}) {
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(child<TextBlock>(window(), "updateLine")->isVisible());

  const std::string wait_text = "Please wait for the build to finish.\nLog: " + build_log_text(home / "elvo-launcher");
  // The second attempt shows that a refusal does not wear off, and that the wait text replaces
  // itself instead of being added again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    window().close();
    EXPECT_FALSE(r.exit_requested());
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(r.state().status, wait_text);
    // The state changes at once, but the window shows it only with a later frame, so the label is
    // waited for.
    ASSERT_TRUE(wait_for([&] { return text_in(window(), "statusLine") == QString::fromStdString(wait_text); }));
  }

  engine.build_gate->open();
  ASSERT_TRUE(wait_for([&] { return r.state().busy == Activity::Idle; }));
  // Only the start of the status is compared, so the test does not depend on how the build result
  // is worded after it.
  EXPECT_TRUE(r.state().status.starts_with("Build ")) << r.state().status;
  window().close();
  EXPECT_TRUE(r.exit_requested());
}

TEST_F(WindowTest, ABigBuildKeepsItsLast32768BytesAndDrawsFarFewerScreensThanChunks) {
  choose_existing_disc();
  std::string output;
  for (int i = 0; output.size() < 1024 * 1024; ++i) output += "line " + std::to_string(i) + " \xC3\xA9\r\n";
  *engine.build_output = output;
  // Opened ahead of time, so the build runs through without stopping at the gate.
  engine.build_gate->open();
  Runtime& r = start();
  finish_checks();
  const int renders = r.renders();
  QTest::mouseClick(button("updateAndBuild"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return r.state().busy == Activity::Idle; }, 60000));
  ASSERT_TRUE(r.state().log.has_value());
  // The limit counts bytes, not lines, so the oldest line that is kept may be cut in the middle.
  EXPECT_EQ(*r.state().log, output.substr(output.size() - LOG_LIMIT));
  // Rounds up, so a partly filled last chunk counts too: 10 bytes in chunks of 4 would give (10 +
  // 3) / 4 = 3.
  const int chunks = static_cast<int>((output.size() + OUTPUT_CHUNK_SIZE - 1) / OUTPUT_CHUNK_SIZE);
  EXPECT_LT(r.renders() - renders, chunks / 2) << "screens are drawn per frame, not per chunk";
  // What shows is the end of the output, CR LF as line ends, no trailing line feed. Waited for, not read
  // at once: the frame before the last one may still show until the next frame is drawn.
  const std::size_t lines = static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
  QString ending;
  for (std::size_t i = lines - 3; i < lines; ++i) {
    ending += QString::fromStdString("line " + std::to_string(i) + " \xC3\xA9") + (i + 1 < lines ? "\n" : "");
  }
  EXPECT_TRUE(wait_for([&] { return text_in(window(), "logView").endsWith(ending); }, 60000))
      << text_in(window(), "logView").right(80).toStdString();
  EXPECT_FALSE(text_in(window(), "logView").contains(u'\r'));
}


// Notes every timer event that reaches any object of the process.
class TimerEvents : public QObject {
 public:
  // Class names instead of pointers, so the entries can still be printed after a receiver has been
  // destroyed.
  std::vector<std::string> receivers;

 protected:
  // Returning false passes the event on; true would swallow it and so change the very behaviour
  // being watched.
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::Timer) receivers.emplace_back(receiver->metaObject()->className());
    return false;
  }
};

TEST_F(WindowTest, AnIdleLauncherWakesForNothing) {
  choose_existing_disc();
  Runtime& r = start();
  finish_checks();
  // Waited for separately from the Idle state, so that leftover check work does not count as a
  // wake-up of the idle launcher.
  ASSERT_TRUE(wait_for([&] { return !r.checks_running(); }));
  // The last frame of the check goes out first.
  QTest::qWait(100);
  TimerEvents timers;
  QCoreApplication::instance()->installEventFilter(&timers);
  const int renders = r.renders();
  QTest::qWait(1000);
  // Ends the measured second here, so timers that fire later are not counted.
  QCoreApplication::instance()->removeEventFilter(&timers);
  EXPECT_EQ(r.renders(), renders) << "nothing changed, so nothing is drawn";
  // front() is evaluated only when the expectation fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(timers.receivers.empty()) << "first timer went to a " << timers.receivers.front();
}


TEST_F(WindowTest, TheWindowHasNoMinimumOrMaximumSize) {
  start();
  finish_checks();
  // A layout on a top-level widget normally raises the minimum size to fit its content; here it
  // must stay at zero. QWIDGETSIZE_MAX is Qt's default maximum, which means no limit.
  EXPECT_EQ(window().minimumSize(), QSize(0, 0));
  EXPECT_EQ(window().maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  // Smaller than its content: the content is cut off, the window keeps the size it was given.
  window().resize(60, 50);
  // The window system may apply a resize later, so the size is waited for. The second look after
  // 50 ms catches a late layout pass that would push the window back to its content's size.
  ASSERT_TRUE(wait_for([&] { return window().size() == QSize(60, 50); }));
  QTest::qWait(50);
  EXPECT_EQ(window().size(), QSize(60, 50));
  window().resize(1200, 900);
  ASSERT_TRUE(wait_for([&] { return window().size() == QSize(1200, 900); }));
}

// Unlike a build, a running check does not hold the window open. The gates are still shut here;
// TearDown opens them before it destroys the runtime.
TEST_F(WindowTest, CloseDuringACheckEnds) {
  Runtime& r = start();
  ASSERT_EQ(r.state().busy, Activity::Checking);
  window().close();
  EXPECT_TRUE(r.exit_requested());
}

TEST(SmokeWindow, DemonstrationStateShowsAndTheOpeningEndsTheRun) {
  gui_app();
  test::TempDir home;
  // The second argument turns on smoke-test mode: the run asks to exit by itself, with no click
  // from the test.
  Runtime runtime(home.path(), true, production_engine());
  int exits = 0;
  runtime.set_exit_action([&] { ++exits; });
  runtime.start();
  ASSERT_TRUE(wait_for([&] { return runtime.exit_requested(); }, 10000));
  EXPECT_EQ(exits, 1);
  MainWindow& w = runtime.window();
  EXPECT_EQ(text_in(w, "updateLine"), "New version available: v0.1.0");
  EXPECT_EQ(text_in(w, "logView"), "Build started\nCompiling\nBundling\nBuild complete");
  // Four lines in a box of three: scrolled to the end, so the last three show.
  QScrollBar* bar = child<QScrollArea>(w, "logScroll")->verticalScrollBar();
  // QScrollArea sets the maximum to the content height minus the viewport height, so 17 pixels are
  // hidden. A value equal to the maximum means the view is at the end.
  EXPECT_EQ(bar->maximum(), 17);
  EXPECT_EQ(bar->value(), 17);
  EXPECT_FALSE(child<QPushButton>(w, "updateAndBuild")->isEnabled());
  EXPECT_FALSE(child<QPushButton>(w, "play")->isEnabled());
  EXPECT_TRUE(child<QPushButton>(w, "checkForUpdates")->isEnabled());
  save_screenshot(w, "window-demonstration.png");
  // In smoke-test mode the close button is not the window-event source.
  w.close();
  // Still one: the close must not run the exit action a second time.
  EXPECT_EQ(exits, 1);
  // A smoke-test run must leave no data folder behind.
  EXPECT_FALSE(std::filesystem::exists(home / "elvo-launcher"));
}

}  // namespace
}  // namespace elvo::test

// threaded-test: the tsan stage builds and runs this file.
