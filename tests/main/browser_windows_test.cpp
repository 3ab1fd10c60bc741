// The browser opener on Windows: ShellExecuteW, whose failure is the system's error.
#include "main/browser.h"

#include <gtest/gtest.h>

namespace elvo {
namespace {

TEST(BrowserWindows, AnAddressNothingCanOpenIsTheSystemError) {
  // No program is registered for this scheme, so the shell refuses without starting anything.
  auto opened = open_in_browser("elvo-no-such-scheme:rustup");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().os_code, 0);
  const std::string text = error_text(opened.error());
  EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(opened.error().os_code) + ")")) << text;
}

}  // namespace
}  // namespace elvo
