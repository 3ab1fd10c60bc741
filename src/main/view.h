// The window's content as a pure function of the launcher state.
#pragma once

#include <string>
#include <string_view>

#include "main/screen.h"
#include "main/services.h"
#include "main/state.h"

namespace elvo {

// The whole window for `state`; `disc_ready` tells whether a path names an existing regular file.
Screen view(const LauncherState& state, const FileTest& disc_ready);

// view() with the real file system's answer.
Screen view(const LauncherState& state);

// The log bytes as displayed: lossy UTF-8, CR LF and lone CR as LF, no line feeds at the end.
std::string log_text(std::string_view log);

// "Get Rust ({host of RUST_INSTALLER_URL})".
std::string get_rust_label();

}  // namespace elvo
