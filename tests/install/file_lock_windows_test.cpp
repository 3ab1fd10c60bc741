// The build lock on Windows: LockFileEx over the whole file, failing at once when another holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "install/file_ops.h"
#include "install/process.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;

// `release`, when given, ends the hold early once that file exists.
ProcessCommand lock_command(const fs::path& lock, int hold_ms, const fs::path& release = {}) {
  std::string line = "lock " + lock.string() + " " + std::to_string(hold_ms);
  if (!release.empty()) line += " " + release.string();
  return ProcessCommand{test::test_child_program().string(), {line}, {}, {}, true, true};
}

// Reads from `child` until a whole line has come (or its output ends).
void read_line(PipedChild& child, std::string& into) {
  char buffer[64];
  while (into.find('\n') == std::string::npos) {
    auto n = read_output(child, buffer);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) return;
    into.append(buffer, *n);
  }
}

TEST(FileLockWindows, OpenCreatesTheFileAndASecondHandleWouldBlock) {
  test::TempDir dir;
  auto first = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::exists(dir / "build.lock"));
  EXPECT_EQ(try_lock(**first), LockOutcome::Locked);
  auto second = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(second.has_value());
  Error error;
  EXPECT_EQ(try_lock(**second, &error), LockOutcome::WouldBlock);
  ASSERT_TRUE(unlock(**first).has_value());
  EXPECT_EQ(try_lock(**second), LockOutcome::Locked);
}

TEST(FileLockWindows, HeldLockMakesAnotherProcessFailAtOnceAndClosingReleasesIt) {
  test::TempDir dir;
  auto lock = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(lock.has_value());
  ASSERT_EQ(try_lock(**lock), LockOutcome::Locked);
  auto other = run_and_collect(lock_command(dir / "build.lock", 0));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->out, "busy\n");
  lock->reset();  // the handle goes, and the lock with it
  auto later = run_and_collect(lock_command(dir / "build.lock", 0));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->out, "locked\n");
}

TEST(FileLockWindows, TwoProcessesRacingForTheLockLetExactlyOneIn) {
  test::TempDir dir;
  for (int round = 0; round < 3; ++round) {
    auto first = make_output_pipe();
    auto second = make_output_pipe();
    ASSERT_TRUE(first && second);
    // The one that gets the lock holds it until both have tried, however far apart a busy machine
    // starts them: two "locked" can then only mean two holders at once.
    const fs::path release = dir / ("release-" + std::to_string(round));
    auto a = start_piped(lock_command(dir / "build.lock", 120000, release), std::move(*first));
    auto b = start_piped(lock_command(dir / "build.lock", 120000, release), std::move(*second));
    ASSERT_TRUE(a && b);
    std::string outputs[2];
    read_line(**a, outputs[0]);
    read_line(**b, outputs[1]);
    std::ofstream(release).put('\n');
    for (auto* child : {a->get(), b->get()}) {
      std::string rest;
      read_line(*child, rest);
      EXPECT_EQ(rest, "");
      EXPECT_TRUE(wait_for_exit(*child)->success());
    }
    const std::string both = outputs[0] + outputs[1];
    EXPECT_TRUE(both == "locked\nbusy\n" || both == "busy\nlocked\n") << both;
  }
}

TEST(FileLockWindows, AProcessThatDiesReleasesTheLock) {
  test::TempDir dir;
  auto holder = run_and_collect(lock_command(dir / "build.lock", 0));  // locks, then exits holding it
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->out, "locked\n");
  auto lock = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(try_lock(**lock), LockOutcome::Locked);
}

TEST(FileLockWindows, MissingFolderIsTheSystemError) {
  test::TempDir dir;
  auto lock = open_lock_file(dir / "missing" / "build.lock");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().os_code, ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace elvo
