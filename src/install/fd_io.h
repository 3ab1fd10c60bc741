// Whole writes to a POSIX file descriptor; included only by the *_posix.cpp files.
#pragma once

#include <span>

#include "install/error.h"

namespace elvo {

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; the system error on failure
// (ENOSPC when the device takes nothing more).
Result<void> write_fully(int fd, std::span<const char> bytes);

}  // namespace elvo
