#include "install/exit_status.h"

#include <format>

namespace elvo {

std::string exit_status_text(const ExitStatus& status) {
  if (status.signal != 0) {
    const std::string name = signal_name(status.signal);
    if (name.empty()) return std::format("signal: {}", status.signal);
    return std::format("signal: {} ({})", status.signal, name);
  }
  // Codes that are negative as signed 32-bit numbers (NTSTATUS crash codes) read better in hex.
  if ((status.code & 0x8000'0000u) != 0) return std::format("exit code: {:#x}", status.code);
  return std::format("exit code: {}", status.code);
}

}  // namespace elvo
