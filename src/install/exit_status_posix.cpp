#include "install/exit_status.h"

#include <cstring>

namespace elvo {

std::string signal_name(int signal) {
  // glibc's abbreviation is the name without "SIG"; unknown numbers give nullptr.
  const char* abbreviation = sigabbrev_np(signal);
  if (abbreviation == nullptr) return {};
  return std::string("SIG") + abbreviation;
}

}  // namespace elvo
