// The build lock on Windows: LockFileEx over the whole file, failing at once when another holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "install/file_ops.h"
#include "install/process.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;

// The test program tries the lock; locked, it holds it as `hold` says (milliseconds, or "until FILE").
ProcessCommand lock_command(const fs::path& lock, const std::string& hold = "0") {
  return ProcessCommand{test::test_child_program().string(), {"lock " + lock.string() + " " + hold}, {}, {}, true, true};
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
  auto other = run_and_collect(lock_command(dir / "build.lock"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->out, "busy\n");
  lock->reset();  // the handle goes, and the lock with it
  auto later = run_and_collect(lock_command(dir / "build.lock"));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->out, "locked\n");
}

// One line of a child's output: its answer to the lock.
std::string first_line(PipedChild& child) {
  std::string text;
  char buffer[64];
  while (text.find('\n') == std::string::npos) {
    auto n = read_output(child, buffer);
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  return text;
}

TEST(FileLockWindows, TwoProcessesRacingForTheLockLetExactlyOneIn) {
  test::TempDir dir;
  for (int round = 0; round < 3; ++round) {
    // The one that gets in holds the lock until both have answered, however late the other starts.
    const fs::path answered = dir / ("answered-" + std::to_string(round));
    const ProcessCommand command = lock_command(dir / "build.lock", "until " + answered.string());
    auto first = make_output_pipe();
    auto second = make_output_pipe();
    ASSERT_TRUE(first && second);
    auto a = start_piped(command, std::move(*first));
    auto b = start_piped(command, std::move(*second));
    ASSERT_TRUE(a && b);
    const std::string outputs = first_line(*a->get()) + first_line(*b->get());
    std::ofstream(answered).put('\n');
    for (auto* child : {a->get(), b->get()}) {
      EXPECT_EQ(first_line(*child), "");
      EXPECT_TRUE(wait_for_exit(*child)->success());
    }
    EXPECT_TRUE(outputs == "locked\nbusy\n" || outputs == "busy\nlocked\n") << outputs;
  }
}

TEST(FileLockWindows, AProcessThatDiesReleasesTheLock) {
  test::TempDir dir;
  auto holder = run_and_collect(lock_command(dir / "build.lock"));  // locks, then exits holding it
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
