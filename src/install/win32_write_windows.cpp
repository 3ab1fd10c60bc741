/*
 * Feeds WriteFile the unwritten tail until none is left; empty input succeeds without a call.
 */
#include "install/win32_write.h"

#include <algorithm>

namespace elvo {

Result<void> write_all_to(HANDLE handle, std::span<const char> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so the cap keeps the cast from truncating.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), piece, &written, nullptr))
      return fail(os_error(static_cast<int>(GetLastError())));
    if (written == 0) return fail(os_error(ERROR_DISK_FULL));
    bytes = bytes.subspan(written);
  }
  return {};
}

}  // namespace elvo
