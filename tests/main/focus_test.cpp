// Where the keyboard focus is when the window opens and while buttons are disabled and enabled again,
// through real key events on the launcher's window run by its runtime.
#include <QApplication>
#include <atomic>

#include "install/installation.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

class FocusTest : public WindowTest {
 protected:
  void TearDown() override {
    held_check->open();
    WindowTest::TearDown();
  }

  // The first release check answers at once; the ones the user starts wait for `held_check`.
  void start_focused() {
    RuntimeEngine made = engine.make();
    made.latest_release = [held = held_check, calls = std::make_shared<std::atomic<int>>(0),
                           tag = engine.tag]() -> Result<std::string> {
      if ((*calls)++ > 0) held->wait();
      return tag;
    };
    start(std::move(made));
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  }

  // An installed game that leaves a mark in the data folder when it is started.
  void install_game() {
    write_fake_program(home / "elvo-launcher" / "0" / game_executable_name(), "touch played\n");
    test::write_file(home / "elvo-launcher" / "installed", "0 v0.1.0\n");
  }

  // Rust found, a disc chosen and an installed game.
  void start_ready() {
    choose_existing_disc();
    install_game();
    engine.rust_gate->open();
    start_focused();
    ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
    ASSERT_TRUE(wait_for([&] { return button("updateAndBuild")->isEnabled() && button("play")->isEnabled(); }));
  }

  QString focused() {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget->objectName() : QStringLiteral("(nothing)");
  }
  bool outlined() { return child<QWidget>(window(), "focusRing")->isVisible(); }

  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : &window(), key, modifiers);
  }

  void tab_to(const char* name) {
    for (int i = 0; i == 0 || (i < 8 && focused() != QLatin1String(name)); ++i) press(Qt::Key_Tab);
    ASSERT_EQ(focused().toStdString(), name);
  }

  bool played() {
    QTest::qWait(100);  // time for a game that was started to leave its mark
    return std::filesystem::exists(home / "elvo-launcher" / "played");
  }

  std::shared_ptr<Gate> held_check = std::make_shared<Gate>();
};

TEST_F(FocusTest, ASecondSpaceOnCheckForUpdatesPressesNoOtherButton) {
  start_ready();
  tab_to("checkForUpdates");
  press(Qt::Key_Space);
  ASSERT_EQ(runtime->state().busy, Activity::Checking);
  ASSERT_TRUE(wait_for([&] { return !button("checkForUpdates")->isEnabled(); }));
  EXPECT_EQ(focused().toStdString(), "launcherWindow") << "no other button takes the focus";
  EXPECT_FALSE(outlined());
  // Meant for the same button, while the check runs: it presses nothing.
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) press(key);
  EXPECT_FALSE(played()) << runtime->state().status;
  EXPECT_EQ(runtime->state().status, "Checking for updates…");

  held_check->open();
  ASSERT_TRUE(wait_for([&] { return button("checkForUpdates")->isEnabled(); }));
  EXPECT_EQ(focused().toStdString(), "checkForUpdates") << "back where the user left it";
  EXPECT_TRUE(outlined());
  press(Qt::Key_Tab);
  EXPECT_EQ(focused().toStdString(), "updateAndBuild") << "Tab goes on from there";
  EXPECT_FALSE(played());
}

TEST_F(FocusTest, ASecondSpaceOnUpdateAndBuildPressesNothingAndTheFocusComesBackAfterTheBuild) {
  start_ready();
  tab_to("updateAndBuild");
  press(Qt::Key_Space);
  ASSERT_EQ(runtime->state().busy, Activity::Building);
  ASSERT_TRUE(wait_for([&] { return !button("updateAndBuild")->isEnabled(); }));
  EXPECT_EQ(focused().toStdString(), "launcherWindow");
  EXPECT_FALSE(outlined());
  press(Qt::Key_Space);
  EXPECT_FALSE(played());
  EXPECT_EQ(runtime->state().busy, Activity::Building);
  EXPECT_FALSE(played());

  engine.build_gate->open();
  ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
  ASSERT_TRUE(wait_for([&] { return button("updateAndBuild")->isEnabled(); }));
  EXPECT_EQ(focused().toStdString(), "updateAndBuild");
  EXPECT_TRUE(outlined());
  press(Qt::Key_Tab);
  EXPECT_EQ(focused().toStdString(), "play") << "not from the start of the order again";
  EXPECT_FALSE(played());
}

TEST_F(FocusTest, FocusMovedByTheUserMeanwhileStaysWhereTheyPutIt) {
  start_ready();
  tab_to("checkForUpdates");
  press(Qt::Key_Space);
  ASSERT_TRUE(wait_for([&] { return !button("checkForUpdates")->isEnabled(); }));
  // Tab goes on from the disabled button, past the other disabled one.
  press(Qt::Key_Tab);
  EXPECT_EQ(focused().toStdString(), "play");
  EXPECT_TRUE(outlined());
  held_check->open();
  ASSERT_TRUE(wait_for([&] { return button("checkForUpdates")->isEnabled(); }));
  QTest::qWait(50);
  EXPECT_EQ(focused().toStdString(), "play");
  EXPECT_FALSE(played());
}

TEST_F(FocusTest, TheFirstTabLandsOnTheFirstButtonShown) {
  const struct {
    const char* name;
    std::vector<std::string> missing;
    const char* first;
    const char* last;
  } cases[] = {{"rust found", {}, "chooseIso", "play"}, {"rust missing", {"cargo"}, "getRust", "play"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool back : {false, true}) {
      runtime.reset();
      engine = PacedEngine();
      engine.missing = c.missing;
      install_game();
      start_focused();
      EXPECT_EQ(focused().toStdString(), "launcherWindow") << "no button has the focus at start";
      EXPECT_FALSE(outlined());
      finish_checks();
      // "Get Rust" appeared after the window opened.
      ASSERT_EQ(button("getRust")->isVisible(), !c.missing.empty());
      EXPECT_EQ(focused().toStdString(), "launcherWindow");
      press(Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
      EXPECT_EQ(focused().toStdString(), back ? c.last : c.first) << (back ? "Shift+Tab" : "Tab");
      EXPECT_TRUE(outlined());
      engine.open_all();
    }
  }
}

}  // namespace
}  // namespace elvo::test

// threaded-test: the tsan stage builds and runs this file.
