// The theme follows the desktop portal's colour scheme at start and when it changes; the widgets show
// the colours of the table. Also writes the screenshots a person looks at.
#include <QFrame>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_portal.h"
#include "main/window/style.h"
#include "main/window/system_theme.h"
#include "window_fixture.h"

extern char** environ;

namespace elvo::test {
namespace {

// An X server of this test process's own (Xvfb), so its pointer and window stacking belong to no one else.
class PrivateDisplay {
 public:
  // Starts the server and points DISPLAY at it; call before the application exists. False if it cannot start.
  bool start() {
    int ready[2];
    if (pipe(ready) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing of the test runner's: a server left behind by a crashed test must not hold its output open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    char program[] = "Xvfb";
    char displayfd[] = "-displayfd";
    char fd[] = "3";
    char screen[] = "-screen";
    char zero[] = "0";
    char geometry[] = "1280x1024x24";
    char nolisten[] = "-nolisten";
    char tcp[] = "tcp";
    // Ends when its last client goes, so a crashed test leaves no server behind.
    char terminate[] = "-terminate";
    char* argv[] = {program, displayfd, fd, screen, zero, geometry, nolisten, tcp, terminate, nullptr};
    const int spawned = posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (spawned == 0 && read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(ready[0]);
    if (spawned != 0) pid_ = 0;
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

PortalBus* g_bus = nullptr;
PrivateDisplay g_display;

class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The hover checks need a pointer that no other test process moves and no other window covers.
    ASSERT_TRUE(g_display.start()) << "cannot start Xvfb";
    g_bus = new PortalBus;
    g_bus->start_daemon();
    gui_app();
    ASSERT_TRUE(g_bus->serve_portal());
  }
  void TearDown() override {
    g_bus->stop();
    g_display.stop();
  }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

QColor pixel(const QImage& image, QWidget& root, QWidget* widget, QPoint at) {
  return image.pixelColor(widget->mapTo(&root, at));
}

// True when some pixel of `widget` has exactly `colour` (glyph stems are fully covered somewhere).
bool shows_colour(const QImage& image, QWidget& root, QWidget* widget, const QColor& colour) {
  const QRect area(widget->mapTo(&root, QPoint(0, 0)), widget->size());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    }
  }
  return false;
}

QColor blend(const QColor& top, int alpha, const QColor& under) {
  auto mix = [&](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
  return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

void expect_near(const QColor& actual, const QColor& expected, const char* what) {
  EXPECT_LE(std::abs(actual.red() - expected.red()), 2) << what << " " << actual.name().toStdString();
  EXPECT_LE(std::abs(actual.green() - expected.green()), 2) << what << " " << actual.name().toStdString();
  EXPECT_LE(std::abs(actual.blue() - expected.blue()), 2) << what << " " << actual.name().toStdString();
}

class ThemeTest : public WindowTest {
 protected:
  // Starts the launcher as the program does: the theme is read once, then followed.
  MainWindow& start(uint scheme) {
    g_bus->settings.scheme = scheme;
    theme = set_up_application(gui_app());
    MainWindow& w = WindowTest::start().window();
    // The colours at rest need the pointer off the window, wherever the server has put it.
    QTest::mouseMove(&w, QPoint(w.width() + 40, w.height() + 40));
    EXPECT_TRUE(wait_for([&] { return !w.underMouse(); }));
    return w;
  }

  // A disc chosen in an earlier run, and a build whose output fills more than the log box.
  void prepare_build() {
    choose_existing_disc();
    *engine.build_output =
        "   Compiling elvo-core v0.1.0 (/src/elvo/core)\n   Compiling elvo-render v0.1.0\n"
        "   Compiling elvo v0.1.0 (/src/elvo)\n    Finished release [optimized] target(s) in 42.17s\n"
        "     Bundling elvo-linux-x86_64\n";
    engine.build_gate->open();
  }

  // Checks every role of the colour table on the window as drawn.
  void expect_colours(Theme expected) {
    MainWindow& w = runtime->window();
    const ThemeColours c = theme_colours(expected);
    QTest::qWait(50);
    const QImage image = w.grab().toImage();
    EXPECT_EQ(image.pixelColor(3, 3).rgb(), c.background.rgb()) << "window background";
    EXPECT_EQ(image.pixelColor(w.width() / 2, 15).rgb(), c.background.rgb()) << "window background";
    EXPECT_TRUE(shows_colour(image, w, child<TextBlock>(w, "title"), c.text)) << "title text";
    EXPECT_TRUE(shows_colour(image, w, child<TextBlock>(w, "discLine"), c.text)) << "plain text";
    QPushButton* check = child<QPushButton>(w, "checkForUpdates");
    ASSERT_TRUE(check->isEnabled());
    EXPECT_EQ(pixel(image, w, check, QPoint(4, check->height() / 2)).rgb(), c.button.rgb()) << "button at rest";
    EXPECT_TRUE(shows_colour(image, w, check, c.button_label)) << "button label";
    QPushButton* play = child<QPushButton>(w, "play");
    ASSERT_FALSE(play->isEnabled());
    expect_near(pixel(image, w, play, QPoint(4, play->height() / 2)), blend(c.button, 128, c.background),
                "disabled button");
    EXPECT_FALSE(shows_colour(image, w, play, c.button_label)) << "disabled label is at half opacity";
    auto* log_box = child<QFrame>(w, "logBox");
    if (log_box->isVisible()) {
      EXPECT_EQ(pixel(image, w, log_box, QPoint(log_box->width() - 20, log_box->height() / 2)).rgb(),
                c.log_background.rgb())
          << "log box";
      EXPECT_TRUE(shows_colour(image, w, child<TextBlock>(w, "logView"), c.log_text)) << "log text";
    }
  }

  SystemThemeWatchHandle theme;
};

TEST_F(ThemeTest, PortalPreferenceIsReadAtStart) {
  g_bus->settings.has_read_one = true;
  const struct {
    uint scheme;
    Theme theme;
  } cases[] = {{0, Theme::Light}, {1, Theme::Dark}, {2, Theme::Light}, {7, Theme::Light}};
  for (const auto& c : cases) {
    g_bus->settings.scheme = c.scheme;
    EXPECT_EQ(current_system_theme(), c.theme) << c.scheme;
  }
}

TEST_F(ThemeTest, AnOlderPortalIsReadThroughRead) {
  gui_app();
  g_bus->settings.has_read_one = false;
  g_bus->settings.scheme = 1;
  EXPECT_EQ(current_system_theme(), Theme::Dark);
  g_bus->settings.has_read_one = true;
}

TEST_F(ThemeTest, DarkAtStartThenLightOnALiveChange) {
  prepare_build();
  MainWindow& w = start(1);
  finish_checks();
  QTest::mouseClick(child<QPushButton>(w, "updateAndBuild"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
  ASSERT_TRUE(wait_for([&] { return child<QFrame>(w, "logBox")->isVisible(); }));
  expect_colours(Theme::Dark);

  // The user scrolls the log up; the switch must leave that, the texts and the log alone.
  QScrollBar* log_bar = child<QScrollArea>(w, "logScroll")->verticalScrollBar();
  ASSERT_GT(log_bar->maximum(), 0);
  log_bar->setValue(log_bar->maximum() - 5);
  const int log_position = log_bar->value();
  // A status long enough to make the main area scroll, scrolled half way.
  std::string long_error = "Requesting the latest release";
  for (int i = 0; i < 25; ++i) long_error += "\ncause " + std::to_string(i);
  runtime->post(UpdateChecked{CheckFailed{long_error}});
  QScrollBar* main_bar = child<QScrollArea>(w, "mainArea")->verticalScrollBar();
  ASSERT_TRUE(wait_for([&] { return main_bar->maximum() > 40; }));
  main_bar->setValue(main_bar->maximum() / 2);
  const int main_position = main_bar->value();
  const QString status = text_in(w, "statusLine");
  const QString log = text_in(w, "logView");

  g_bus->announce(2);
  ASSERT_TRUE(wait_for([&] { return w.grab().toImage().pixelColor(3, 3).rgb() == QColor(Qt::white).rgb(); }));
  EXPECT_EQ(log_bar->value(), log_position);
  EXPECT_EQ(main_bar->value(), main_position);
  EXPECT_EQ(text_in(w, "statusLine"), status);
  EXPECT_EQ(text_in(w, "logView"), log);
  // Back to a short status, so every element is in view for the colour check.
  runtime->post(UpdateChecked{LatestTag{"v0.1.0"}});
  ASSERT_TRUE(wait_for([&] { return !child<TextBlock>(w, "statusLine")->isVisible(); }));
  expect_colours(Theme::Light);

  g_bus->announce(1);
  ASSERT_TRUE(wait_for([&] { return w.grab().toImage().pixelColor(3, 3).rgb() == QColor(0x2B, 0x2D, 0x31).rgb(); }));
  EXPECT_EQ(log_bar->value(), log_position);
}

TEST_F(ThemeTest, LightAtStartWithoutAPortal) {
  g_bus->unregister();
  gui_app();
  EXPECT_EQ(current_system_theme(), Theme::Light);
  ASSERT_TRUE(g_bus->reregister());
  g_bus->settings.scheme = 1;
  EXPECT_EQ(current_system_theme(), Theme::Dark);
}

TEST_F(ThemeTest, HoverAndPressOnAnEnabledButton) {
  MainWindow& w = start(2);
  finish_checks();
  QPushButton* check = child<QPushButton>(w, "checkForUpdates");
  const QPoint at(4, check->height() / 2);
  // Drawn afresh from the button's state, so it shows the hover as soon as the button knows of it.
  auto colour = [&] { return check->grab().toImage().pixelColor(at).rgb(); };
  const QRgb rest = QColor(0x58, 0x65, 0xF2).rgb();
  const QRgb hover = QColor(0x6B, 0x75, 0xFF).rgb();
  ASSERT_FALSE(check->underMouse());
  EXPECT_EQ(colour(), rest) << "at rest";

  QTest::mouseMove(check, check->rect().center());
  ASSERT_TRUE(wait_for([&] { return check->underMouse(); })) << "the pointer's entry never arrived";
  EXPECT_EQ(colour(), hover) << "hover";
  QTest::mousePress(check, Qt::LeftButton, {}, check->rect().center());
  ASSERT_TRUE(check->isDown());
  ASSERT_TRUE(check->underMouse());
  EXPECT_EQ(colour(), rest) << "pressed";
  // Released outside: no click, and back at rest once the pointer has left.
  QTest::mouseRelease(check, Qt::LeftButton, {}, QPoint(-40, check->height() / 2));
  EXPECT_FALSE(check->isDown());
  QTest::mouseMove(&w, QPoint(w.width() / 2, 8));
  ASSERT_TRUE(wait_for([&] { return !check->underMouse(); })) << "the pointer's exit never arrived";
  EXPECT_EQ(colour(), rest) << "left";
  EXPECT_EQ(runtime->state().busy, Activity::Idle);

  // A disabled button does not react to the pointer.
  QPushButton* play = child<QPushButton>(w, "play");
  ASSERT_FALSE(play->isEnabled());
  auto play_colour = [&] { return play->grab().toImage().pixelColor(4, play->height() / 2).rgb(); };
  const QRgb at_rest = play_colour();
  QTest::mouseMove(play, play->rect().center());
  ASSERT_TRUE(wait_for([&] { return play->underMouse(); })) << "the pointer's entry never arrived";
  EXPECT_EQ(play_colour(), at_rest);
  QTest::mousePress(play, Qt::LeftButton, {}, play->rect().center());
  EXPECT_EQ(play_colour(), at_rest);
  QTest::mouseRelease(play, Qt::LeftButton, {}, play->rect().center());
  EXPECT_EQ(runtime->state().busy, Activity::Idle);
}


TEST_F(ThemeTest, ButtonsAndTheLogBoxHaveSmallRoundedCornersAndNoBorder) {
  prepare_build();
  MainWindow& w = start(2);
  finish_checks();
  QTest::mouseClick(child<QPushButton>(w, "updateAndBuild"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
  ASSERT_TRUE(wait_for([&] { return child<QFrame>(w, "logBox")->isVisible(); }));
  QTest::qWait(50);
  const ThemeColours c = theme_colours(Theme::Light);
  const QImage image = w.grab().toImage();
  const std::pair<QWidget*, QColor> boxes[] = {{child<QPushButton>(w, "checkForUpdates"), c.button},
                                               {child<QFrame>(w, "logBox"), c.log_background}};
  for (const auto& [box, fill] : boxes) {
    const std::string name = box->objectName().toStdString();
    const int right = box->width() - 1;
    const int bottom = box->height() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
      EXPECT_NE(pixel(image, w, box, corner).rgb(), fill.rgb()) << name << " corner is rounded";
    }
    // A radius of 2: two pixels in from a corner along an edge the fill is whole.
    for (const QPoint edge : {QPoint(2, 0), QPoint(0, 2), QPoint(right - 2, bottom), QPoint(right, bottom - 2)}) {
      EXPECT_EQ(pixel(image, w, box, edge).rgb(), fill.rgb()) << name << " radius";
    }
    // No border line: the edges have the fill colour all along.
    for (const QPoint edge : {QPoint(box->width() / 2, 0), QPoint(box->width() / 2, bottom), QPoint(0, box->height() / 2),
                              QPoint(right, box->height() / 2)}) {
      EXPECT_EQ(pixel(image, w, box, edge).rgb(), fill.rgb()) << name << " edge";
    }
  }
}

TEST_F(ThemeTest, Screenshots) {
  for (const auto& [scheme, name] : {std::pair{2u, "light"}, std::pair{1u, "dark"}}) {
    test::TempDir folder;
    PacedEngine paced;
    const std::filesystem::path disc = folder / "Elvo (USA).iso";
    test::write_file(disc, "disc");
    test::write_file(folder / "elvo-launcher" / "disc-path", disc.string());
    g_bus->settings.scheme = scheme;
    theme = set_up_application(gui_app());
    Runtime r(folder.path(), false, paced.make());
    r.set_exit_action([] {});
    r.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&r.window()));
    QTest::mouseMove(&r.window(), QPoint(r.window().width() + 40, r.window().height() + 40));
    ASSERT_TRUE(wait_for([&] { return !r.window().underMouse(); }));
    save_screenshot(r.window(), std::string("window-") + name + "-checking.png");
    paced.rust_gate->open();
    paced.release_gate->open();
    ASSERT_TRUE(wait_for([&] { return child<TextBlock>(r.window(), "updateLine")->isVisible(); }));
    QTest::qWait(30);
    save_screenshot(r.window(), std::string("window-") + name + "-idle.png");

    ASSERT_TRUE(wait_for([&] { return child<QPushButton>(r.window(), "updateAndBuild")->isEnabled(); }));
    *paced.build_output =
        "+ \"cargo\" \"bundle\" \"--iso\" \"/discs/Elvo (USA).iso\" \"--out\" \"/data/elvo-launcher/1\"\n"
        "   Compiling elvo-core v0.1.0\n   Compiling elvo v0.1.0\n    Finished release target(s) in 3.1s\n"
        "     Bundling elvo-linux-x86_64\r\n";
    QTest::mouseClick(child<QPushButton>(r.window(), "updateAndBuild"), Qt::LeftButton);
    QTest::qWait(50);
    save_screenshot(r.window(), std::string("window-") + name + "-building.png");
    paced.build_gate->open();
    ASSERT_TRUE(wait_for([&] { return r.state().busy == Activity::Idle; }));
    QTest::qWait(30);
    save_screenshot(r.window(), std::string("window-") + name + "-built.png");
    paced.open_all();
  }
}

TEST_F(ThemeTest, ScreenshotOfMissingRustAndAFailedCheck) {
  engine.missing = {"cargo", "rustc"};
  MainWindow& w = start(2);
  engine.rust_gate->open();
  ASSERT_TRUE(wait_for([&] { return child<QPushButton>(w, "getRust")->isVisible(); }));
  runtime->post(UpdateChecked{CheckFailed{
      "Requesting the latest release: Could not resolve host: api.github.com (os error 6)"}});
  QTest::qWait(50);
  save_screenshot(w, "window-light-missing-rust.png");
}

}  // namespace
}  // namespace elvo::test

#include "moc_fake_portal.cpp"
