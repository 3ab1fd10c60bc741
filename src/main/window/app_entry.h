// The program's entry: data folder, the one switch, the toolkit, the window; and its exit status.
#pragma once

#include <string_view>

#include "main/window/system_theme.h"

class QApplication;

namespace elvo {

// True when the first argument after the program name is exactly "--smoke-test".
bool smoke_test_requested(int argc, const char* const* argv);

// Sets the desktop entry's id (the Wayland app id), the default font, the widget style and the theme
// that follows the system's preference.
// The theme keeps following it as long as the returned handle lives.
SystemThemeWatchHandle set_up_application(QApplication& app);

// The start-up failure box: "Cannot locate your user data directory.", information icon, OK, no owner.
void show_no_data_folder_box();

// Runs the launcher and returns the process exit status (0 normally, 1 when the toolkit cannot start).
// On Wayland it ends the process itself with that status, skipping the toolkit's own teardown.
int launcher_main(int argc, char** argv);

}  // namespace elvo
