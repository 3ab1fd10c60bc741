// Keyboard use of the window on a real display: the tab order, the keys that press a button, the focus
// outline as drawn, and what screen readers are told about the buttons and texts.
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "main/window/style.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

// Contrast ratio of two opaque colours by their relative luminance in sRGB.
double contrast(const QColor& a, const QColor& b) {
  // Weights each channel after undoing the sRGB curve, so white gives 1.0 and black 0.0.
  auto luminance = [](const QColor& c) {
    auto linear = [](int v) {
      const double s = v / 255.0;
      // Dark values use the straight part of the curve: 10 gives s = 0.0392 and is divided by
      // 12.92, while 11 gives 0.0431 and takes the power branch.
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Lighter over darker, so the order of the arguments does not matter and the result is at least
  // 1. The 0.05 keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21, equal
  // colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Tests fill in `state`, call show() to bring it to the window, then send keys to whatever has the
// focus; the messages that button presses cause are read back from `sent`.
class KeyboardTest : public StateWindowTest {
 protected:
  // Qt reports a focus widget only while a window of the application is active, so the key helpers
  // depend on this wait. A failure here keeps the test body from running.
  void SetUp() override {
    StateWindowTest::SetUp();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // The theme belongs to the application object, which outlives each test. Loops over both themes
  // end on dark, and later tests compare pixels with the light colours.
  void TearDown() override { apply_theme(gui_app(), Theme::Light); }

  // A state in which every button is shown and all but "Update and build" are enabled.
  void missing_rust_with_an_installation() {
    // A test that changes `state` further after calling this has to call show() again.
    state.rust_ok = false;
    state.rust_missing = true;
    state.rust_status = "Missing or not working: cargo, rustc. Install stable Rust, then check again.";
    state.disc_path = "/discs/Elvo (USA).iso";
    state.installation = Installation{"v0.1.0", "/nowhere/elvo-launcher/1/elvo", true};
    show();
  }

  // With no focus it returns a text that is no widget's name, so a comparison fails with something
  // readable instead of dereferencing null.
  QString focused() {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget->objectName() : QStringLiteral("(nothing)");
  }

  // Sends the key to the focused widget, as the keyboard would, and to the window itself when
  // nothing has the focus.
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window.get(), static_cast<Qt::Key>(key), modifiers);
  }

  // Tabs, at least once, until `name` has the focus.
  void tab_to(const char* name) {
    // The first press happens even when `name` already has the focus: the loop then goes once
    // round, so the focus has always arrived by keyboard, which the outline tests need. Eight
    // presses are the limit, so a button that cannot be reached ends in the check below, not in an
    // endless loop.
    for (int i = 0; i == 0 || (i < 8 && focused() != QLatin1String(name)); ++i) press(Qt::Key_Tab);
    // A fatal failure leaves only this helper; the calling test carries on after it.
    ASSERT_EQ(focused().toStdString(), name);
  }
};

TEST_F(KeyboardTest, TabFollowsTheReadingOrderAndStopsOnlyAtButtonsThatCanBePressed) {
  const struct {
    const char* name;
    std::function<void(LauncherState&)> set;
    std::vector<std::string> stops;
  } cases[] = {
      {"missing rust",
       [](LauncherState& s) {
         s.rust_ok = false;
         s.rust_missing = true;
         s.installation = Installation{"v0.1.0", "/nowhere/elvo-launcher/1/elvo", true};
       },
       {"getRust", "chooseIso", "checkForUpdates", "play"}},
      {"ready to build",
       [](LauncherState& s) {
         s.disc_path = "/discs/Elvo (USA).iso";
         s.installation = Installation{"v0.1.0", "/nowhere/elvo-launcher/1/elvo", true};
       },
       {"chooseIso", "checkForUpdates", "updateAndBuild", "play"}},
      {"checking", [](LauncherState& s) { s.busy = Activity::Checking; }, {"chooseIso"}},
  };
  const LauncherState base = state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets only the fields it needs, so it must start from the fixture's state;
    // otherwise "ready to build" would still have Rust missing from the case before.
    state = base;
    c.set(state);
    show();
    const std::size_t n = c.stops.size();
    tab_to(c.stops[0].c_str());
    // Forward round the whole cycle, then backward.
    for (std::size_t i = 1; i <= n; ++i) {
      press(Qt::Key_Tab);
      // With four stops, i = 1, 2, 3, 4 expects stops 1, 2, 3, 0. The loop ends where it began,
      // which is where the backward loop has to start.
      EXPECT_EQ(focused().toStdString(), c.stops[i % n]) << "after " << i << " tabs";
    }
    for (std::size_t i = 1; i <= n; ++i) {
      press(Qt::Key_Tab, Qt::ShiftModifier);
      // With four stops this expects 3, 2, 1, 0. At i = 4 the inner part gives 4 - 0 = 4, past the
      // end, and the outer remainder brings it back to 0. With a single stop it is 0 throughout,
      // as the focus has nowhere else to go.
      EXPECT_EQ(focused().toStdString(), c.stops[(n - i % n) % n]) << "after " << i << " back-tabs";
    }
  }
}

TEST_F(KeyboardTest, ReturnEnterAndSpacePressTheFocusedButtonOnce) {
  missing_rust_with_an_installation();
  const struct {
    int key;
    const char* button;
    Message message;
  } cases[] = {{Qt::Key_Return, "checkForUpdates", CheckForUpdates{}}, {Qt::Key_Enter, "play", Play{}},
               {Qt::Key_Space, "getRust", GetRust{}},          {Qt::Key_Return, "chooseIso", ChooseIso{}},
               {Qt::Key_Space, "play", Play{}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    tab_to(c.button);
    // Cleared after tabbing, so that just the messages of the key under test are counted.
    sent.clear();
    press(c.key);
    ASSERT_EQ(sent.size(), 1u) << "key " << c.key;
    EXPECT_EQ(sent[0], c.message);
  }
  // Other keys press nothing.
  sent.clear();
  // The focus is still on "play" from the last case, so a key that wrongly pressed a button would
  // leave a message.
  for (const int key : {Qt::Key_A, Qt::Key_Escape, Qt::Key_Down}) press(key);
  EXPECT_TRUE(sent.empty());
}

TEST_F(KeyboardTest, TheFocusedButtonHasAnOutlineOutsideItThatStandsOutInBothThemes) {
  missing_rust_with_an_installation();
  for (const Theme theme : {Theme::Light, Theme::Dark}) {
    const char* theme_name = theme == Theme::Light ? "light" : "dark";
    apply_theme(gui_app(), theme);
    for (const int width : {540, 200}) {
      window->resize(width, 400);
      // A resize may take effect later than the call, and positions read before then would belong
      // to the old size.
      ASSERT_TRUE(wait_for([&] { return window->size() == QSize(width, 400); }));
      // The colours at rest need the pointer off the window.
      QTest::mouseMove(window.get(), QPoint(width + 40, 440));
      ASSERT_TRUE(wait_for([&] { return !window->underMouse(); }));
      for (const char* name : {"chooseIso", "play"}) {
        SCOPED_TRACE(std::string(theme_name) + " " + name + " at " + std::to_string(width));
        auto* button = child<QPushButton>(*window, name);
        // The button's own look with the focus elsewhere, then focused by the keyboard.
        tab_to(name == std::string("play") ? "getRust" : "play");
        QTest::qWait(20);
        // Grabbing the button alone leaves out what is drawn beside it, so the outline cannot make
        // the two pictures differ.
        const QImage unfocused = button->grab().toImage();
        tab_to(name);
        QTest::qWait(20);
        EXPECT_TRUE(button->grab().toImage() == unfocused) << "the button keeps its look when focused";
        const QImage image = window->grab().toImage();
        if (width == 200) {
          save_screenshot(*window, std::string("window-focus-") + theme_name + "-narrow-" + name + ".png");
        } else {
          save_screenshot(*window, std::string("window-focus-") + theme_name + "-" + name + ".png");
        }
        // The button's place in window coordinates, which are also the pixel coordinates of the
        // window's picture.
        const QRect r(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        const QColor fill = image.pixelColor(r.left() + 4, r.center().y());
        const QColor background = image.pixelColor(3, 3);
        // Both samples are checked against the theme first, so the contrasts below are measured
        // from the real button and background colours and not from a hover colour or a letter of
        // the label.
        EXPECT_EQ(fill.rgb(), theme_colours(theme).button.rgb());
        EXPECT_EQ(background.rgb(), theme_colours(theme).background.rgb());
        // The outline's pixels two outside each side's middle.
        const QPoint sides[] = {{r.left() - 2, r.center().y()}, {r.right() + 2, r.center().y()},
                                {r.center().x(), r.top() - 2}, {r.center().x(), r.bottom() + 2}};
        // QRect's right() and bottom() are the last pixels inside: a button 100 wide at left 20
        // has right() 119, so the samples lie at x = 18 and x = 121.
        for (const QPoint at : sides) {
          const QColor outline = image.pixelColor(at);
          const double against_button = contrast(outline, fill);
          const double against_background = contrast(outline, background);
          // The outline lies between the button and the background, so it has to stand out from
          // both.
          EXPECT_GE(against_button, 3.0) << outline.name().toStdString() << " at " << at.x() << "," << at.y();
          EXPECT_GE(against_background, 3.0) << outline.name().toStdString() << " at " << at.x() << "," << at.y();
          // One line per button is enough in the output; all four sides are still checked.
          if (at == sides[0]) {
            std::printf("%s %s: outline %s, %.2f:1 against the button, %.2f:1 against the background\n", theme_name,
                        name, outline.name().toStdString().c_str(), against_button, against_background);
          }
        }
      }
    }
  }
}

TEST_F(KeyboardTest, NoTextCrossesTheOutline) {
  missing_rust_with_an_installation();
  // A toolchain line whose last line has descenders ("g", "p"), right above "Get Rust".
  state.rust_status = "Missing or not working: cargo, rustc. Install stable Rust, then try again, giving up";
  show();
  for (const Theme theme : {Theme::Light, Theme::Dark}) {
    const char* theme_name = theme == Theme::Light ? "light" : "dark";
    SCOPED_TRACE(theme_name);
    apply_theme(gui_app(), theme);
    QTest::mouseMove(window.get(), QPoint(window->width() + 40, window->height() + 40));
    ASSERT_TRUE(wait_for([&] { return !window->underMouse(); }));
    tab_to("getRust");
    QTest::qWait(20);
    save_screenshot(*window, std::string("window-focus-") + theme_name + "-getRust.png");
    // The line in a colour of its own shows whether any of it lies on the outline (both are the text colour).
    auto* line_block = child<TextBlock>(*window, "rustLine");
    // Only this block's text turns red; the outline keeps its colour, so the two can be told apart
    // in the picture.
    QPalette marked = line_block->palette();
    marked.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00));
    line_block->setPalette(marked);
    QTest::qWait(20);
    const QImage image = window->grab().toImage();
    // An empty palette drops the override, so the block follows the application's colours again
    // when the next theme is applied.
    line_block->setPalette(QPalette());
    const QRect button = rect_of("getRust");
    const QRect line = rect_of("rustLine");
    // bottom() is the last row inside, so plus one means the two touch with no gap, the tightest
    // case for the outline.
    ASSERT_EQ(line.bottom() + 1, button.top()) << "the line lies right above the button";
    // For a button whose top is at 100 the ring starts at 97: rows 97 and 98 are the outline, row
    // 99 is the gap.
    const QRect ring = button.adjusted(-3, -3, 3, 3);
    // Sampled at the middle of the left side, away from the line of text above the button.
    const QRgb outline = image.pixel(ring.left(), ring.center().y());
    const QRgb background = theme_colours(theme).background.rgb();
    ASSERT_NE(outline, background);
    // The text's last line reaches down to the outline (or the test shows nothing).
    auto reddish = [](QRgb p) { return qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60; };
    bool ink_above = false;
    for (int y = ring.top() - 6; y < ring.top(); ++y) {
      for (int x = ring.left(); x <= ring.right(); ++x) ink_above = ink_above || reddish(image.pixel(x, y));
    }
    ASSERT_TRUE(ink_above);
    // Along the outline's top side (its rounded corners left out): the outline's two rows whole, and the
    // row between it and the button free of anything else. The descenders may end on the outline.
    int crossings = 0;
    // Each column adds up to three, one for every row that does not have its expected colour.
    for (int x = ring.left() + 6; x <= ring.right() - 6; ++x) {
      crossings += image.pixel(x, ring.top()) != outline;
      crossings += image.pixel(x, ring.top() + 1) != outline;
      crossings += image.pixel(x, ring.top() + 2) != background;
    }
    EXPECT_EQ(crossings, 0) << "pixels of text on or beside the outline";
  }
}

TEST_F(KeyboardTest, TheOutlineMovesWithItsButtonAndStaysInsideTheMainArea) {
  // Enough lines to make the content much taller than the window, leaving room for both scroll
  // steps below.
  for (int i = 0; i < 30; ++i) state.status += "line " + std::to_string(i) + "\n";
  show();
  window->resize(540, 260);
  ASSERT_TRUE(wait_for([&] { return window->size() == QSize(540, 260); }));
  QTest::mouseMove(window.get(), QPoint(580, 300));
  ASSERT_TRUE(wait_for([&] { return !window->underMouse(); }));
  QScrollBar* bar = child<QScrollArea>(*window, "mainArea")->verticalScrollBar();
  ASSERT_TRUE(wait_for([&] { return bar->maximum() > 100; }));
  tab_to("checkForUpdates");
  auto* check = child<QPushButton>(*window, "checkForUpdates");
  const QRgb background = theme_colours(Theme::Light).background.rgb();
  // Takes a new picture on each call and looks two pixels left of the button, where its outline
  // runs; any colour other than the background counts.
  auto outline_at = [&](int y) {
    const int x = check->mapTo(window.get(), QPoint(0, 0)).x() - 2;
    return window->grab().toImage().pixelColor(x, y).rgb() != background;
  };
  auto middle = [&] { return check->mapTo(window.get(), QPoint(0, check->height() / 2)).y(); };
  QTest::qWait(20);
  const int before = middle();
  ASSERT_TRUE(outline_at(before));
  // Scrolled by the user: the outline goes with the button.
  bar->setValue(bar->value() + 40);
  QTest::qWait(20);
  // Scrolling down by 40 moves the content up by 40. This also fails if the bar had stopped short
  // at its maximum.
  ASSERT_EQ(middle(), before - 40);
  EXPECT_TRUE(outline_at(before - 40));
  EXPECT_FALSE(outline_at(before)) << "left behind";
  // Half scrolled out at the top: nothing of the outline over the window's padding.
  const int top = check->mapTo(window.get(), QPoint(0, 0)).y();
  // Scrolling by top - 20 would put the button's top at y = 20, where the padding ends; half its
  // height more hides the upper half. With top 100 and height 36 the bar moves 98, so the button
  // spans 2 to 37 and shows from 20 on.
  bar->setValue(bar->value() + top - 20 + check->height() / 2);
  QTest::qWait(20);
  // Makes sure the button really reaches into the padding, without which the loop below would
  // prove nothing.
  ASSERT_LT(check->mapTo(window.get(), QPoint(0, 0)).y(), 20);
  EXPECT_TRUE(outline_at(25)) << "beside the part still shown";
  for (int y = 0; y < 20; ++y) EXPECT_FALSE(outline_at(y)) << y;
}

TEST_F(KeyboardTest, AClickFocusesWithoutAnOutline) {
  missing_rust_with_an_installation();
  auto* choose = child<QPushButton>(*window, "chooseIso");
  tab_to("chooseIso");
  QTest::qWait(20);
  const QRect r(choose->mapTo(window.get(), QPoint(0, 0)), choose->size());
  const QPoint outside(r.left() - 2, r.center().y());
  const QRgb background = theme_colours(Theme::Light).background.rgb();
  // Shows that this pixel does lie on the outline, so finding the background there later means
  // that the outline has gone.
  ASSERT_NE(window->grab().toImage().pixelColor(outside).rgb(), background) << "outline while tabbed to";
  QTest::mouseClick(child<QPushButton>(*window, "play"), Qt::LeftButton);
  QTest::qWait(20);
  EXPECT_EQ(focused().toStdString(), "play");
  auto* play = child<QPushButton>(*window, "play");
  const QRect p(play->mapTo(window.get(), QPoint(0, 0)), play->size());
  const QImage image = window->grab().toImage();
  EXPECT_EQ(image.pixelColor(outside).rgb(), background) << "the old outline is gone";
  EXPECT_EQ(image.pixelColor(p.left() - 2, p.center().y()).rgb(), background) << "no outline after a click";
  // The keyboard brings it back.
  press(Qt::Key_Tab);
  // Going one button on and back returns to "play", this time by keyboard, so the same button that
  // had no outline after the click now has one.
  press(Qt::Key_Tab, Qt::ShiftModifier);
  QTest::qWait(20);
  EXPECT_NE(window->grab().toImage().pixelColor(p.left() - 2, p.center().y()).rgb(), background);
}

TEST_F(KeyboardTest, ScreenReadersAreToldTheButtonsAndTextsByNameAndRole) {
  missing_rust_with_an_installation();
  state.status = "Requesting the latest release: Could not resolve host: api.github.com (os error 6)";
  state.log = "Compiling elvo\nFinished";
  show();
  const struct {
    const char* name;
    QAccessible::Role role;
    QString text;
    bool enabled;
  } cases[] = {
      {"getRust", QAccessible::Button, "Get Rust (rustup.rs)", true},
      {"chooseIso", QAccessible::Button, "Choose ISO…", true},
      {"checkForUpdates", QAccessible::Button, "Check for updates", true},
      {"updateAndBuild", QAccessible::Button, "Update and build", false},
      {"play", QAccessible::Button, "Play", true},
      {"title", QAccessible::StaticText, "Elvo Launcher", true},
      {"rustLine", QAccessible::StaticText,
       "Missing or not working: cargo, rustc. Install stable Rust, then check again.", true},
      {"discLine", QAccessible::StaticText, "Disc: /discs/Elvo (USA).iso", true},
      // The lines whose changes are news are status bars, which screen readers announce when they change.
      {"statusLine", QAccessible::StatusBar,
       "Requesting the latest release: Could not resolve host: api.github.com (os error 6)", true},
      // The log has a short name; its content is read through the text interface.
      {"logView", QAccessible::StaticText, "Build output", true},
      {"updateLine", QAccessible::StatusBar, "Up to date: v0.1.0", true},
  };
  for (const auto& c : cases) {
    auto* widget = window->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr) << c.name;
    // Qt keeps and owns the interface it returns, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr) << c.name;
    EXPECT_EQ(accessible->role(), c.role) << c.name;
    EXPECT_EQ(accessible->text(QAccessible::Name), c.text) << c.name;
    EXPECT_EQ(!accessible->state().disabled, c.enabled) << c.name;
    EXPECT_FALSE(accessible->state().invisible) << c.name;
    // The buttons are skipped here. For the text blocks the whole content has to be readable, even
    // where the name is a short label, as with "Build output".
    if (auto* block = qobject_cast<TextBlock*>(widget)) {
      QAccessibleTextInterface* text = accessible->textInterface();
      ASSERT_NE(text, nullptr) << c.name;
      // The end position is exclusive, so the character count asks for the complete text.
      EXPECT_EQ(text->text(0, text->characterCount()), block->text()) << c.name;
    }
  }
  QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(window.get());
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->text(QAccessible::Name), "Elvo Launcher");
}

}  // namespace
}  // namespace elvo::test
