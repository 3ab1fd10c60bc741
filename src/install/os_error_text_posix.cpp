#include "install/os_error_text.h"

#include <cerrno>
#include <cstring>

namespace elvo {

std::string os_error_message(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text;
}

int last_os_error() { return errno; }

bool is_not_found_code(int code) { return code == ENOENT; }

std::string signal_name(int signal) {
  // glibc's abbreviation is the name without "SIG"; unknown numbers give nullptr.
  const char* abbreviation = sigabbrev_np(signal);
  if (abbreviation == nullptr) return {};
  return std::string("SIG") + abbreviation;
}

}  // namespace elvo
