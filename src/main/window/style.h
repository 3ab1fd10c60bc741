// The window's colours and fonts, applied application-wide so a theme switch leaves texts alone.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "main/window/system_theme.h"

class QApplication;

namespace elvo {

// The colours of one theme, by role.
struct ThemeColours {
  QColor background;
  QColor text;
  QColor log_background;
  QColor log_text;
  QColor button;
  QColor button_hover;
  QColor button_label;
};

// The colour table of `theme`.
ThemeColours theme_colours(Theme theme);

// The style sheet that draws buttons, the log box and the scrollbars in `theme`.
QString style_sheet(Theme theme);

// Sets palette and style sheet of the whole application; widgets keep their texts and scroll positions.
void apply_theme(QApplication& app, Theme theme);

// The application's default font: the system's sans-serif family at 16 logical pixels, normal weight.
QFont default_font();

// The system's monospace family at 13 logical pixels (the log).
QFont log_font();

// The default font at another pixel size (title 28, update line 14).
QFont default_font_sized(int pixel_size);

}  // namespace elvo
