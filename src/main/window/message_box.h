// The one dialog the launcher shows by itself: an information box with a single OK button.
#pragma once

#include <string>

namespace elvo {

// Shows the box with no owner window and returns when the user has dismissed it
// (MessageBoxW with MB_OK | MB_ICONINFORMATION on Windows; Qt's information box elsewhere, which
// needs the application object).
void show_information_box(const std::string& title, const std::string& text);

}  // namespace elvo
