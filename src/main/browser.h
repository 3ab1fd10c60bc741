// Opening an address in the user's default web browser.
#pragma once

#include <string>

#include "install/error.h"

namespace elvo {

// Asks the desktop to open `url`; the error is the system's account of why it could not.
[[nodiscard]] Result<void> open_in_browser(const std::string& url);

}  // namespace elvo
