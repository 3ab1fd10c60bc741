#include "install/exit_status.h"

#include <cstdio>

#include "install/os_error_text.h"

namespace elvo {

std::string exit_status_text(const ExitStatus& status) {
  if (status.signal != 0) {
    const std::string name = signal_name(status.signal);
    std::string text = "signal: " + std::to_string(status.signal);
    if (!name.empty()) text += " (" + name + ")";
    return text;
  }
  // Codes that are negative as signed 32-bit numbers (NTSTATUS crash codes) read better in hex.
  if ((status.code & 0x8000'0000u) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(status.code));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(status.code);
}

}  // namespace elvo
