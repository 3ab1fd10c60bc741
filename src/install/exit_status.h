// How a child process ended, and its text in messages.
#pragma once

#include <cstdint>
#include <string>

namespace elvo {

// An exit code, or the signal that ended the child.
struct ExitStatus {
  // The exit code; on Windows the full 32-bit code. Meaningless when `signal` is set.
  std::uint32_t code = 0;
  // POSIX: the signal that ended the child, 0 when it exited normally.
  int signal = 0;

  bool success() const { return signal == 0 && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// "exit code: 101", "exit code: 0xc0000005" (bit 31 set), "signal: 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& status);

}  // namespace elvo
