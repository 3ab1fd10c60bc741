#include "install/os_error_text.h"

#include <windows.h>

#include "install/win32_text.h"

namespace elvo {

std::string os_error_message(int code) {
  wchar_t buffer[2048];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(code), 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  if (length == 0) {
    const DWORD format_error = GetLastError();
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(format_error) + ")";
  }
  std::wstring_view text(buffer, length);
  // The system's texts end in a line break that does not belong in a one-line message.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  return narrow(text);
}

int last_os_error() { return static_cast<int>(GetLastError()); }

bool is_not_found_code(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

// A Windows process always ends with an exit code; there are no signals.
std::string signal_name(int) { return {}; }

}  // namespace elvo
