// The window's geometry on a real display: paddings, gaps, the bottom bar, the log box and scrolling.
#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <functional>
#include <string>

#include "main/view.h"
#include "main/window/eliding_button.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

// A named state of the window, set on top of the fixture's.
struct StateCase {
  // Appears in failure traces and in screenshot file names, so it should be unique within a test
  // and fit for a file name.
  const char* name;
  std::function<void(LauncherState&)> set;
};

// Adds the loop over states and widths to the fixture's window. Tests change `state`, call show()
// and then measure the widgets.
class LayoutTest : public StateWindowTest {
 protected:
  // Shows each case at each of the narrow widths the window must still hold at, and hands the check the
  // part of the main area that shows.
  template <std::size_t N>
  void at_narrow_widths(const StateCase (&cases)[N],
                        const std::function<void(const StateCase&, int width, const QRect& visible)>& check) {
    // Each case starts from this copy, so what one case sets doesn't leak into the next.
    const LauncherState base = state;
    for (const StateCase& c : cases) {
      state = base;
      c.set(state);
      show();
      for (const int width : {343, 260, 200}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
        window->resize(width, 400);
        // A resize may take effect only after events have been handled, so the size is awaited,
        // and the short wait after it gives the layout time to settle before anything is measured.
        ASSERT_TRUE(wait_for([&] { return window->size() == QSize(width, 400); }));
        QTest::qWait(20);
        QWidget* viewport = child<QScrollArea>(*window, "mainArea")->viewport();
        // The viewport leaves out the scroll area's scrollbar, so the rectangle is narrower when
        // one takes up room. It is mapped to window coordinates to be comparable with the widgets'
        // rectangles.
        check(c, width, QRect(viewport->mapTo(window.get(), QPoint(0, 0)), viewport->size()));
      }
    }
  }
};

TEST_F(LayoutTest, PaddingGapsAndTheBottomBar) {
  state.disc_path = "/discs/Elvo (USA).iso";
  state.status = "Checking for updates…";
  state.log = "a\nb";
  show();
  const QRect title = rect_of("title");
  EXPECT_EQ(title.topLeft(), QPoint(20, 20));
  EXPECT_EQ(title.height(), 37);  // 28 × 1.3, rounded up
  const QRect rust = rect_of("rustLine");
  // QRect::bottom() is the last row inside, top + height - 1, so + 1 gives the first row below and
  // 12 is the gap. Here the title covers rows 20 to 56, which puts the next line at 56 + 1 + 12 =
  // 69. The same holds for right() and the 8 between buttons.
  EXPECT_EQ(rust.top(), title.bottom() + 1 + 12);
  EXPECT_EQ(rust.height(), 21);  // 16 × 1.3, rounded up
  const QRect disc = rect_of("discLine");
  EXPECT_EQ(disc.top(), rust.bottom() + 1 + 12);
  const QRect choose = rect_of("chooseIso");
  const QRect check = rect_of("checkForUpdates");
  EXPECT_EQ(choose.top(), disc.bottom() + 1 + 12);
  EXPECT_EQ(choose.left(), 20);
  EXPECT_EQ(check.left(), choose.right() + 1 + 8);
  EXPECT_EQ(check.top(), choose.top());
  const QRect status = rect_of("statusLine");
  EXPECT_EQ(status.top(), choose.bottom() + 1 + 12);
  const QRect log_box = rect_of("logBox");
  EXPECT_EQ(log_box.top(), status.bottom() + 1 + 12);
  EXPECT_EQ(log_box.left(), 20);
  EXPECT_EQ(log_box.width(), 500);
  // Three log rows of 17 make 51, and 4 of padding above and below make 59.
  EXPECT_EQ(log_box.height(), 51 + 2 * 4);
  const QRect log_area = rect_of("logScroll");
  EXPECT_EQ(log_area.height(), 51);
  EXPECT_EQ(log_area.topLeft(), log_box.topLeft() + QPoint(4, 4));
  EXPECT_EQ(log_area.width(), 500 - 8);

  const QRect build = rect_of("updateAndBuild");
  const QRect play = rect_of("play");
  const QRect update_line = rect_of("updateLine");
  // The last row of a window of height h is h - 1, and 20 of padding lie below the button.
  EXPECT_EQ(play.bottom(), window->height() - 1 - 20);
  EXPECT_EQ(build.bottom(), play.bottom());
  EXPECT_EQ(play.right(), window->width() - 1 - 20);
  EXPECT_EQ(build.left(), 20);
  EXPECT_EQ(play.left(), build.right() + 1 + 8);
  EXPECT_EQ(build.width(), play.width());
  // The two buttons share the 500 between the side paddings less their gap of 8, so each is 246
  // wide: columns 20 to 265 and 274 to 519.
  EXPECT_EQ(build.width(), (500 - 8) / 2);
  // The update line belongs to the left button: same left edge and width, 4 above it.
  EXPECT_EQ(update_line.bottom() + 1 + 4, build.top());
  EXPECT_EQ(update_line.left(), build.left());
  EXPECT_EQ(update_line.width(), build.width());
  EXPECT_EQ(update_line.height(), 19);  // 14 × 1.3, rounded up
  // The main area ends 12 above the bottom bar.
  EXPECT_EQ(rect_of("mainArea").bottom() + 1 + 12, update_line.top());
}

TEST_F(LayoutTest, ButtonsAreTheirLabelsPlusPadding) {
  for (const char* name : {"chooseIso", "checkForUpdates"}) {
    auto* button = child<QPushButton>(*window, name);
    const int label = button->fontMetrics().horizontalAdvance(button->text());
    // 10 of padding at each side of the label. One pixel of tolerance allows for rounding of the
    // text width.
    EXPECT_NEAR(button->width(), label + 20, 1) << name;
    EXPECT_EQ(button->height(), 31) << name;  // 5 + 16 × 1.3 + 5
  }
  EXPECT_EQ(child<QPushButton>(*window, "play")->height(), 31);
}

TEST_F(LayoutTest, LongTextsWrapAndTheMainAreaScrollsWhileTheBottomBarStays) {
  // Measured before the long texts are set and compared after scrolling, to show that the bottom
  // bar neither moves nor scrolls.
  const QRect play_before = rect_of("play");
  std::string long_status;
  for (int i = 0; i < 40; ++i) long_status += "word" + std::to_string(i) + " ";
  long_status += "\nsecond line";
  state.status = long_status;
  state.rust_status = std::string(300, 'x');  // one long word wraps anywhere
  show();
  auto* status = child<TextBlock>(*window, "statusLine");
  // The first paragraph must wrap into at least two lines, and the explicit newline adds one more.
  EXPECT_GE(status->lineCount(status->width()), 3);
  EXPECT_LE(rect_of("statusLine").right(), window->width() - 20);
  auto* rust = child<TextBlock>(*window, "rustLine");
  EXPECT_GE(rust->lineCount(rust->width()), 2);

  // Thirty more lines make the content taller than the main area, so that its scrollbar has to
  // appear.
  for (int i = 0; i < 30; ++i) state.status += "\nmore " + std::to_string(i);
  show();
  QScrollBar* bar = child<QScrollArea>(*window, "mainArea")->verticalScrollBar();
  ASSERT_TRUE(wait_for([&] { return bar->isVisible(); }));
  EXPECT_EQ(bar->width(), 10);
  EXPECT_EQ(bar->value(), 0) << "scrolling starts at the top";
  save_screenshot(*window, "window-long-texts.png");
  bar->setValue(bar->maximum());
  QTest::qWait(20);
  EXPECT_EQ(rect_of("play"), play_before);
  EXPECT_TRUE(child<QPushButton>(*window, "play")->isVisible());
}

TEST_F(LayoutTest, NarrowWindowsWrapEveryTextInsideTheVisibleWidth) {
  const std::string disc = "/home/someone/Games/Disc images/GameCube/Elvo (USA).iso";
  std::string long_log;
  // Twelve lines against the three rows the log box shows, so its scrollbar is needed in each case
  // that uses this log. The lines are also too long for the narrow widths.
  for (int i = 0; i < 12; ++i) {
    long_log += "   Compiling elvo-part-" + std::to_string(i) + " v0.1.0 (/home/someone/src/elvo/crates/part)\n";
  }
  // Some setters hold `disc` and `long_log` by reference. That works because at_narrow_widths
  // calls them before it returns, while both still exist.
  const StateCase cases[] = {
      {"checking",
       [](LauncherState& s) {
         s.busy = Activity::Checking;
         s.rust_status = "Checking Rust…";
         s.rust_ok = false;
         s.latest_tag.reset();
         s.status = "Checking for updates…";
       }},
      {"missing-rust",
       [&](LauncherState& s) {
         s.rust_ok = false;
         s.rust_missing = true;
         s.rust_status = "Missing or not working: cargo, rustc. Install stable Rust, then check again.";
         s.latest_tag.reset();
         s.disc_path = disc;
         s.status = "Requesting the latest release: Could not resolve host: api.github.com (os error 6)";
       }},
      {"building",
       [&](LauncherState& s) {
         s.busy = Activity::Building;
         s.disc_path = disc;
         s.status = "Please wait for the build to finish.\nLog: /home/someone/.local/share/elvo-launcher/build.log";
         s.log = long_log;
       }},
      {"built",
       [&](LauncherState& s) {
         s.disc_path = disc;
         s.installation = Installation{"v0.1.0", "/nowhere/elvo-launcher/1/elvo", true};
         s.status = "Build complete. Ready to play.";
         s.log = long_log + "    Finished release [optimized] target(s) in 42.17s";
       }},
  };
  at_narrow_widths(cases, [&](const StateCase& c, int width, const QRect& visible) {
    // The main area starts at the window's left padding. On the right it must leave 20 free: at
    // width 200 its last column is at most 179.
    EXPECT_EQ(visible.left(), 20);
    EXPECT_LE(visible.right(), width - 1 - 20);
    for (const char* name : {"title", "rustLine", "discLine", "statusLine"}) {
      auto* text = child<TextBlock>(*window, name);
      // Not every state shows every line, and a hidden widget's geometry says nothing about the
      // layout.
      if (!text->isVisible()) continue;
      const QRect r = rect_of(name);
      EXPECT_GE(r.left(), visible.left()) << name;
      EXPECT_LE(r.right(), visible.right()) << name << " " << text->text().toStdString();
      // The wrapped height depends on the width, so the height is asked for at the width the line
      // really got. A smaller height would cut off the last rows of text.
      EXPECT_EQ(r.height(), text->heightForWidth(r.width())) << name << ": every wrapped line is shown";
    }
    auto* log_box = child<QFrame>(*window, "logBox");
    if (log_box->isVisible()) {
      const QRect box = rect_of("logBox");
      EXPECT_GE(box.left(), visible.left());
      EXPECT_LE(box.right(), visible.right());
      QScrollBar* bar = child<QScrollArea>(*window, "logScroll")->verticalScrollBar();
      ASSERT_TRUE(bar->isVisible());
      const QRect bar_rect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size());
      // The 4 is the box's inner padding, which the scrollbar has to leave free.
      EXPECT_LE(bar_rect.right(), box.right() - 4) << "the log's scrollbar lies inside the box";
      EXPECT_EQ(bar_rect.width(), 10);
    }
    const QRect update_line = rect_of("updateLine");
    // This line sits in the bottom bar, outside the scroll area, so it is held against the
    // window's own paddings and not against `visible`.
    if (child<TextBlock>(*window, "updateLine")->isVisible()) {
      EXPECT_GE(update_line.left(), 20);
      EXPECT_LE(update_line.right(), width - 1 - 20);
    }
    // The action row alone keeps its natural width, and reaches past the edge when the window is narrower.
    auto* choose = child<QPushButton>(*window, "chooseIso");
    auto* check = child<QPushButton>(*window, "checkForUpdates");
    EXPECT_EQ(choose->width(), choose->sizeHint().width());
    EXPECT_EQ(check->width(), check->sizeHint().width());
    EXPECT_EQ(rect_of("checkForUpdates").left(), rect_of("chooseIso").right() + 1 + 8);
    auto* get_rust = child<QPushButton>(*window, "getRust");
    if (get_rust->isVisible()) {
      EXPECT_EQ(get_rust->width(), get_rust->sizeHint().width());
    }
    // Pictures are taken at the narrowest width only. With a log there is a second one, scrolled
    // down to show the box, and the bar then goes back to 0 so that the next state starts from the
    // top.
    if (width == 200) {
      save_screenshot(*window, std::string("window-narrow-") + c.name + ".png");
      if (log_box->isVisible()) {
        QScrollBar* main_bar = child<QScrollArea>(*window, "mainArea")->verticalScrollBar();
        main_bar->setValue(main_bar->maximum());
        QTest::qWait(20);
        save_screenshot(*window, std::string("window-narrow-") + c.name + "-log.png");
        main_bar->setValue(0);
      }
    }
  });
}

TEST_F(LayoutTest, LabelsThatDoNotFitEndInAnEllipsisAndKeepTheirWholeTextForScreenReaders) {
  const StateCase cases[] = {
      {"missing-rust",
       [](LauncherState& s) {
         s.rust_ok = false;
         s.rust_missing = true;
         s.rust_status = "Missing or not working: cargo, rustc. Install stable Rust, then check again.";
       }},
      // Tall enough for the main area's scrollbar, which narrows what shows of the action row.
      {"scrolling",
       [](LauncherState& s) {
         s.status = "Build complete. Ready to play.";
         for (int i = 0; i < 8; ++i) s.status += "\nline " + std::to_string(i);
         s.log = "Compiling elvo\nFinished";
       }},
  };
  at_narrow_widths(cases, [&](const StateCase& c, int width, const QRect& visible) {
    if (std::string(c.name) == "scrolling") {
      // Guards the case itself: if the content fitted without a scrollbar, the checks below would
      // not cover a narrowed view.
      ASSERT_TRUE(child<QScrollArea>(*window, "mainArea")->verticalScrollBar()->isVisible());
    }
    // One picture serves all the buttons of this round. It shows the whole window, so window
    // coordinates can be used to look up its pixels.
    const QImage image = window->grab().toImage();
    for (const char* name : {"getRust", "chooseIso", "checkForUpdates", "updateAndBuild", "play"}) {
      auto* button = child<ElidingButton>(*window, name);
      if (!button->isVisible()) continue;
      SCOPED_TRACE(name);
      // text() is the whole label, shownText() what is drawn of it at the present width.
      const QString label = button->text();
      const QString shown = button->shownText();
      // What shows of the button, in the window, and its label's room inside the padding there.
      QRect on_view(button->mapTo(window.get(), QPoint(0, 0)), button->size());
      // Buttons in the main area can reach past the viewport, so their rectangle is cut to what
      // shows: columns 20 to 250 in a view that ends at 179 leave 20 to 179. The two bottom
      // buttons lie outside the scroll area and are taken whole.
      if (std::string(name) != "updateAndBuild" && std::string(name) != "play") {
        on_view.setLeft(std::max(on_view.left(), visible.left()));
        on_view.setRight(std::min(on_view.right(), visible.right()));
      }
      EXPECT_EQ(button->shownRect().width(), on_view.width());
      // Takes off 10 of padding at each side. This goes negative for a strip narrower than 20,
      // hence the max() below.
      const int room = on_view.width() - 20;
      EXPECT_LE(button->fontMetrics().horizontalAdvance(shown), std::max(room, 0)) << shown.toStdString();
      // Three outcomes by room: not even the ellipsis fits and nothing is drawn, the whole label
      // fits, or its start is drawn with an ellipsis. The tooltip carries the whole label in the
      // first and last, and is empty when the label can be read anyway.
      if (room < button->fontMetrics().horizontalAdvance(u'…')) {
        EXPECT_EQ(shown, "") << "a sliver of a button too narrow even for the ellipsis shows no label";
        EXPECT_EQ(button->toolTip(), label);
      } else if (shown == label) {
        EXPECT_TRUE(button->toolTip().isEmpty());
      } else {
        EXPECT_TRUE(shown.endsWith(u'…')) << shown.toStdString();
        // chopped(1) takes off the ellipsis, and what is left must be the start of the label:
        // "abc…" is right for "abcdef", "ab…ef" is not.
        EXPECT_TRUE(label.startsWith(shown.chopped(1))) << "cut at its end only: " << shown.toStdString();
        EXPECT_EQ(button->toolTip(), label);
      }
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
      ASSERT_NE(accessible, nullptr);
      // Screen readers get the whole label, however little of it is drawn.
      EXPECT_EQ(accessible->text(QAccessible::Name), label);
      // No label ink in the padding that shows at either side: nothing is drawn cut off at the edge.
      const bool main_area = std::string(name) != "updateAndBuild" && std::string(name) != "play";
      // A button partly scrolled out above or below has rows that aren't in the picture at its
      // place, so the pixel check would read something else there.
      if (main_area && (on_view.top() < visible.top() || on_view.bottom() > visible.bottom())) continue;
      // In device pixels, so that the check holds at any scale.
      const qreal scale = image.devicePixelRatio();
      auto pixel = [&](int x, int y) { return image.pixelColor(qRound(x * scale), qRound(y * scale)); };
      // The button's plain colour, taken 2 in from the left edge at half height, where the padding
      // leaves no room for label ink.
      const QColor fill = pixel(on_view.left() + 2, on_view.center().y());
      // Columns 8 in from either edge still lie inside the padding of 10, so every pixel there
      // must have the fill colour. The top and bottom 5 rows are left out. The assertion ends this
      // round at the first wrong pixel instead of reporting each one.
      for (const int x : {on_view.left() + 8, on_view.right() - 8}) {
        for (int y = on_view.top() + 5; y <= on_view.bottom() - 5; ++y) {
          ASSERT_EQ(pixel(x, y), fill) << "label ink at " << x << "," << y;
        }
      }
    }
    if (width == 200) save_screenshot(*window, std::string("window-elided-") + c.name + ".png");
  });
}

TEST_F(LayoutTest, LogStaysAtItsEndUnlessTheUserScrolledUp) {
  // Gives the log a value first: it can also be unset, and append() needs a string to work on.
  state.log = "";
  for (int i = 0; i < 20; ++i) state.log->append("line " + std::to_string(i) + "\n");
  show();
  QScrollBar* bar = child<QScrollArea>(*window, "logScroll")->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(bar->width(), 10);

  state.log->append("line 20\n");
  show();
  EXPECT_EQ(bar->value(), bar->maximum()) << "follows new lines";

  // Two rows of 17 above the end, so clearly away from it.
  bar->setValue(bar->maximum() - 34);
  // The position is kept as a number because the maximum grows by two rows with the next lines. An
  // unchanged value means the same text stays in view.
  const int away = bar->value();
  state.log->append("line 21\nline 22\n");
  show();
  EXPECT_EQ(bar->value(), away) << "left where the user put it";

  // Being at the end is what turns following on again; no other action is needed.
  bar->setValue(bar->maximum());
  state.log->append("line 23\n");
  show();
  EXPECT_EQ(bar->value(), bar->maximum()) << "follows again once back at the end";
}

TEST_F(LayoutTest, ShortLogLiesAgainstTheBottomOfItsBox) {
  state.log = "only line";
  show();
  auto* log_view = child<TextBlock>(*window, "logView");
  EXPECT_EQ(log_view->height(), 51);
  const QImage image = log_view->grab().toImage();
  // The top right corner serves as background, as the short line of text doesn't reach it.
  const QColor background = image.pixelColor(image.width() - 1, 0);
  // Stays -1 if nothing is drawn at all, and the comparison below then fails as well.
  int first_ink = -1;
  // Goes row by row from the top and stops at the first row with any differing pixel, which is the
  // top of the text.
  for (int y = 0; y < image.height() && first_ink < 0; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != background) {
        first_ink = y;
        break;
      }
    }
  }
  // The rows of 17 start at 0, 17 and 34, so ink from 34 on means the last one.
  EXPECT_GE(first_ink, 51 - 17) << "the one line is in the last of the three rows";

  // An empty log is not the same as an unset one: the box stays on screen, with 51 + 2 × 4 = 59 of
  // height.
  state.log = "";
  show();
  EXPECT_TRUE(child<QFrame>(*window, "logBox")->isVisible());
  EXPECT_EQ(rect_of("logBox").height(), 59) << "an empty log keeps the box's height";
}

TEST_F(LayoutTest, TextSizesAndFamilies) {
  state.log = "a";
  show();
  const struct {
    const char* name;
    int pixel_size;
    bool monospace;
  } cases[] = {{"title", 28, false},     {"rustLine", 16, false},       {"discLine", 16, false},
               {"updateLine", 14, false}, {"logView", 13, true},         {"chooseIso", 16, false},
               {"checkForUpdates", 16, false}, {"updateAndBuild", 16, false}, {"play", 16, false}};
  for (const auto& c : cases) {
    auto* widget = window->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr) << c.name;
    // QFontInfo describes the font really in use, which can differ from the one asked for when a
    // family or size is not available.
    const QFontInfo font(widget->font());
    EXPECT_EQ(font.pixelSize(), c.pixel_size) << c.name;
    // Monospace by its glyphs: a narrow and a wide letter take the same room.
    const QFontMetrics metrics(widget->font());
    // Compared in both directions: the log's letters must have equal widths, and those of the
    // other texts must differ.
    EXPECT_EQ(metrics.horizontalAdvance(u'i') == metrics.horizontalAdvance(u'W'), c.monospace)
        << c.name << " " << font.family().toStdString();
    EXPECT_EQ(font.weight(), QFont::Normal) << c.name;
    EXPECT_EQ(font.style(), QFont::StyleNormal) << c.name;
  }
  // The three lines of the log box are 17 high each.
  auto* log_view = child<TextBlock>(*window, "logView");
  // At 400 wide the one-letter log needs no wrapping, so this is the height of a single row.
  EXPECT_EQ(log_view->heightForWidth(400), 17);
  // Set on the widget directly, past `state`, since only the height for three lines is wanted: 3 ×
  // 17 = 51.
  log_view->setText(QStringLiteral("a\nb\nc"));
  EXPECT_EQ(log_view->heightForWidth(400), 51);
}

}  // namespace
}  // namespace elvo::test
