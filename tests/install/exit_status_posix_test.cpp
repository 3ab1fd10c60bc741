// The exit status as messages show it.
#include "install/exit_status.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace elvo {
namespace {

TEST(ExitStatusText, CodesInDecimalUnlessBit31IsSetThenLowercaseHex) {
  struct Case {
    ExitStatus status;
    const char* text;
  };
  // Each status is the code followed by the signal, with 0 for no signal. The form changes between
  // 0x7fffffff, still decimal, and 0x80000000, the first value with bit 31 set.
  const Case cases[] = {
      {{0, 0}, "exit code: 0"},
      {{1, 0}, "exit code: 1"},
      {{101, 0}, "exit code: 101"},
      {{0x7fffffffu, 0}, "exit code: 2147483647"},
      {{0x80000000u, 0}, "exit code: 0x80000000"},
      {{0xc0000005u, 0}, "exit code: 0xc0000005"},
      {{0xffffffffu, 0}, "exit code: 0xffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text);
}

// The code is 0 in all of these, so the signal has to be looked at first, or a killed process
// would read as "exit code: 0".
TEST(ExitStatusText, SignalsWithTheirNames) {
  EXPECT_EQ(exit_status_text({0, SIGKILL}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text({0, SIGSEGV}), "signal: 11 (SIGSEGV)");
  EXPECT_EQ(exit_status_text({0, SIGTERM}), "signal: 15 (SIGTERM)");
  // A number with no name still says which signal it was.
  EXPECT_EQ(exit_status_text({0, 200}), "signal: 200");
}

TEST(ExitStatus, OnlyCodeZeroWithoutSignalIsSuccess) {
  EXPECT_TRUE((ExitStatus{0, 0}).success());
  EXPECT_FALSE((ExitStatus{1, 0}).success());
  // A killed process can carry code 0, so success needs both fields to be zero.
  EXPECT_FALSE((ExitStatus{0, SIGKILL}).success());
}

}  // namespace
}  // namespace elvo
