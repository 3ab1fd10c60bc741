// Opening the Rust installer site through xdg-open, with stand-in xdg-open programs on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "main/browser.h"
#include "support/fake_program.h"
#include "support/no_more_threads.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

class BrowserTest : public ::testing::Test {
 protected:
  // PATH holds only our folder, so the stand-in is the xdg-open that runs.
  void install(std::string_view body) { test::write_shell_program(bin / "xdg-open", body); }

  test::TempDir dir;
  std::filesystem::path bin = dir / "bin";
  test::ScopedEnv path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};
};

TEST_F(BrowserTest, HandsTheAddressToXdgOpen) {
  install("printf '%s|%s' \"$#\" \"$1\" > \"" + (dir / "seen").string() + "\"\nexit 0\n");
  const Result<void> opened = open_in_browser("https://rustup.rs/");
  ASSERT_TRUE(opened) << error_text(opened.error());
  EXPECT_EQ(test::read_file(dir / "seen"), "1|https://rustup.rs/");
}

TEST_F(BrowserTest, NonZeroExitIsAnError) {
  install("exit 3\n");
  const Result<void> opened = open_in_browser("https://rustup.rs/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_text(opened.error()), "xdg-open failed (exit code: 3)");
}

TEST_F(BrowserTest, MissingXdgOpenIsTheSystemError) {
  test::ScopedEnv only_ours("PATH", bin.string());
  std::filesystem::create_directories(bin);
  const Result<void> opened = open_in_browser("https://rustup.rs/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_text(opened.error()), error_text(os_error(ENOENT)));
  EXPECT_TRUE(error_text(opened.error()).ends_with("(os error 2)"));
}

TEST_F(BrowserTest, AnOpenerThatStaysRunningIsTheBrowserItself) {
  // Its output elsewhere: the test runner would otherwise wait for the sleeper to let go of its pipe.
  install("exec sleep 20 >/dev/null 2>&1\n");
  const auto start = std::chrono::steady_clock::now();
  const Result<void> opened = open_in_browser("https://rustup.rs/");
  EXPECT_TRUE(opened);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The thread that would reap a lingering opener cannot be made: an error for the status line, nothing
// started, and the program goes on.
TEST_F(BrowserTest, NoThreadForTheWaitIsAnErrorAndOpensNothing) {
  if (!test::can_forbid_new_threads()) GTEST_SKIP() << "no way to make thread creation fail here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is a fresh run of this test, with a temporary folder of its own that _Exit skips removing.
  const auto leave = [this](int code) {
    std::error_code ignored;
    std::filesystem::remove_all(dir.path(), ignored);
    std::_Exit(code);
  };
  EXPECT_EXIT(
      {
        install("touch \"" + (dir / "started").string() + "\"\nexec sleep 20 >/dev/null 2>&1\n");
        if (!test::forbid_new_threads()) leave(2);
        const Result<void> opened = open_in_browser("https://rustup.rs/");
        if (opened) leave(3);
        std::fprintf(stderr, "%s\n", error_text(opened.error()).c_str());
        if (error_text(opened.error()) != error_text(os_error(EAGAIN))) leave(4);
        leave(std::filesystem::exists(dir / "started") ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "Resource temporarily unavailable");
}

}  // namespace
}  // namespace elvo
