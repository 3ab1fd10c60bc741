// What Qt reports about itself: a toolkit that cannot start becomes the launcher's one error line,
// and a fatal message later on says what failed.
#pragma once

namespace elvo {

// The no-data-folder box's text, written to standard error instead when no box can be shown.
inline constexpr const char* NO_DATA_FOLDER_TEXT = "Cannot locate your user data directory.";

// What the start is for: the window, or only the no-data-folder box.
enum class StartMode { Window, MessageBox };

// Installs the handler; call before the application object is made. Until toolkit_started, Qt's
// warnings are kept for the error line and a fatal message means the toolkit cannot start.
void report_toolkit_messages(StartMode mode);

// Call once the application object exists: the warnings kept so far are shown as Qt would show them.
void toolkit_started();

}  // namespace elvo
