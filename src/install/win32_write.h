// The one write loop of the Windows file calls; for the *_windows.cpp files only.
#pragma once

#include <windows.h>

#include <span>

#include "install/error.h"

namespace elvo {

// Writes all of `bytes` to `handle`, going on after short writes; the system error on failure. A write
// that succeeds with nothing written (a full disk, a pipe that takes nothing) would repeat for ever, so it
// ends the loop as ERROR_DISK_FULL.
Result<void> write_all_to(HANDLE handle, std::span<const char> bytes);

}  // namespace elvo
