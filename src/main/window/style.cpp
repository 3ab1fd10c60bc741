/*
 * Turns a theme into one table of colours, spreads it over the application as a palette and a
 * style sheet, and builds the fonts on the system's families. theme_colours is the common source:
 * apply_theme reads it for the palette and style_sheet reads it again for the sheet, so a colour
 * changed there reaches both. The fonts do not depend on the theme.
 */
#include "main/window/style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace elvo {
namespace {

// Writes all four channels as 0 to 255, alpha included: the button colour at alpha 128 becomes
// rgba(88, 101, 242, 128).
QString css(const QColor& colour) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

// Works on a copy, so the caller's colour keeps its own alpha; 128 of 255 is about half.
QColor with_alpha(QColor colour, int alpha) {
  colour.setAlpha(alpha);
  return colour;
}

// A button label's line is 1.3 times the default size of 16.
constexpr int LABEL_LINE_HEIGHT = 21;

}  // namespace

ThemeColours theme_colours(Theme theme) {
  const QColor primary(0x58, 0x65, 0xF2);
  const QColor strong_primary(0x6B, 0x75, 0xFF);
  const QColor label(0xFA, 0xFA, 0xFE);
  if (theme == Theme::Dark) {
    const QColor text(0xE6, 0xE6, 0xE6);  // grey 0.9
    // The values go in by position, in the order ThemeColours declares its fields; `text` appears
    // twice because the log shares the colour of the other texts.
    return {QColor(0x2B, 0x2D, 0x31), text, QColor(0x43, 0x47, 0x4E), text, primary, strong_primary, label};
  }
  const QColor text(0x00, 0x00, 0x00);
  return {QColor(0xFF, 0xFF, 0xFF), text, QColor(0xDE, 0xDE, 0xDE), text, primary, strong_primary, label};
}

QString style_sheet(Theme theme) {
  // The first arg call below fills %1 to %8 in one pass and leaves %9 for the number. With 5px of
  // padding above and below, the 21px minimum makes a button at least 31px high.
  const ThemeColours c = theme_colours(theme);
  // Disabled comes last so it wins over hover; pressed comes after hover so a held button is at rest colour.
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: none; border-radius: 2px;"
             " padding: 5px 10px; margin: 0px; min-height: %9px; }\n"
             // The focus outline is drawn outside the button (FocusRing), so the button itself shows none.
             "QPushButton:focus { outline: none; }\n"
             "QPushButton:hover { background-color: %3; }\n"
             "QPushButton:pressed { background-color: %1; }\n"
             "QPushButton:disabled { background-color: %4; color: %5; }\n"
             "QFrame#logBox { background-color: %6; border: none; border-radius: 2px; }\n"
             "QScrollArea { background: transparent; border: none; }\n"
             "QWidget#mainContent, QWidget#logViewport { background: transparent; }\n"
             "QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; border: none; }\n"
             "QScrollBar::handle:vertical { background-color: %7; min-height: 20px; border-radius: 2px; }\n"
             "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background-color: %8; }\n"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }\n"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n")
      .arg(css(c.button), css(c.button_label), css(c.button_hover), css(with_alpha(c.button, 128)),
           css(with_alpha(c.button_label, 128)), css(c.log_background), css(with_alpha(c.text, 80)),
           css(with_alpha(c.text, 140)))
      .arg(LABEL_LINE_HEIGHT);
}

void apply_theme(QApplication& app, Theme theme) {
  const ThemeColours c = theme_colours(theme);
  QPalette palette = app.palette();
  // All three groups are set, or texts in an inactive window or a disabled widget would keep the
  // previous palette's colours.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, c.background);
    palette.setColor(group, QPalette::Base, c.background);
    palette.setColor(group, QPalette::AlternateBase, c.log_background);
    palette.setColor(group, QPalette::WindowText, c.text);
    palette.setColor(group, QPalette::Text, c.text);
    palette.setColor(group, QPalette::Button, c.button);
    palette.setColor(group, QPalette::ButtonText, c.button_label);
    palette.setColor(group, QPalette::Highlight, c.button);
    palette.setColor(group, QPalette::HighlightedText, c.button_label);
  }
  app.setPalette(palette);
  app.setStyleSheet(style_sheet(theme));
}

// LABEL_LINE_HEIGHT is worked out from this 16 (1.3 times 16 is 20.8, rounded to 21), so the two
// have to change together.
QFont default_font() { return default_font_sized(16); }

QFont default_font_sized(int pixel_size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  // The desktop's font may be bold, condensed or italic; this and the next two calls undo that and
  // keep its family.
  font.setWeight(QFont::Normal);
  font.setStretch(QFont::Unstretched);
  font.setStyle(QFont::StyleNormal);
  font.setPixelSize(pixel_size);
  return font;
}

QFont log_font() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  // A pixel size replaces the size the system font came with, so the log does not follow the
  // desktop's font size.
  font.setPixelSize(13);
  return font;
}

}  // namespace elvo
