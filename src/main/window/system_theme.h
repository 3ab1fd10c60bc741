// The operating system's light or dark preference, read at start and followed while the launcher runs.
#pragma once

#include <functional>
#include <memory>

namespace elvo {

// The two looks of the window.
enum class Theme { Light, Dark };

struct SystemThemeWatch;
struct SystemThemeWatchDeleter { void operator()(SystemThemeWatch* watch) const; };
using SystemThemeWatchHandle = std::unique_ptr<SystemThemeWatch, SystemThemeWatchDeleter>;

// The preference now; light when the system reports none or cannot be asked. Needs the application object.
Theme current_system_theme();

// Calls `changed` on the UI thread with each preference the system announces, until the handle is released.
SystemThemeWatchHandle watch_system_theme(std::function<void(Theme)> changed);

}  // namespace elvo
