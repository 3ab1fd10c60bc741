// The exit status as messages show it on Windows: full 32-bit codes, no signals.
#include "install/exit_status.h"

#include <gtest/gtest.h>

#include "install/os_error_text.h"

namespace elvo {
namespace {

// The code is an unsigned 32-bit value: read as signed, 0xffffffff would print as -1. The signal
// is passed as 0 throughout, so the text depends on the code alone.
TEST(ExitStatusTextWindows, CodesInDecimalUnlessBit31IsSetThenLowercaseHex) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {{0, "exit code: 0"},
                        {101, "exit code: 101"},
                        {0x7fffffffu, "exit code: 2147483647"},
                        {0x80000000u, "exit code: 0x80000000"},
                        {0xc0000005u, "exit code: 0xc0000005"},
                        {0xC000013Au, "exit code: 0xc000013a"},
                        {0xffffffffu, "exit code: 0xffffffff"}};
  for (const auto& c : cases) EXPECT_EQ(exit_status_text(ExitStatus{c.code, 0}), c.text);
}

TEST(ExitStatusTextWindows, NoSignalHasAName) {
  // These numbers are SIGINT, SIGKILL, SIGSEGV and SIGTERM on POSIX systems; here the lookup
  // answers with an empty string for each.
  for (const int signal : {2, 9, 11, 15}) EXPECT_EQ(signal_name(signal), "");
}

}  // namespace
}  // namespace elvo
