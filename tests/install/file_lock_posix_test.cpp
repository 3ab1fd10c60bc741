/*
 * Checks the file lock between real POSIX processes: one side holds it while another tries it, and
 * the answer comes back as an exit code or as a byte in a pipe. try_lock_in_child makes a single
 * attempt in a forked process, while hold_lock_in_child leaves one running that keeps the lock
 * until it is killed. The lock belongs to an opened handle, so a test gives it up by unlocking, by
 * resetting the handle or by ending the process. A process left running has to be killed and then
 * waited for, or it would remain as a zombie.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "install/file_ops.h"
#include "support/temp_dir.h"

extern char** environ;

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Exit codes of the child that tries the lock.
constexpr int CHILD_LOCKED = 10, CHILD_WOULD_BLOCK = 11, CHILD_FAILED = 12, CHILD_NO_OPEN = 13;

int outcome_code(LockOutcome outcome) {
  switch (outcome) {
    case LockOutcome::Locked: return CHILD_LOCKED;
    case LockOutcome::WouldBlock: return CHILD_WOULD_BLOCK;
    case LockOutcome::Failed: return CHILD_FAILED;
  }
  return CHILD_FAILED;
}

// Another process opens the lock file and tries it once; its exit code says what happened.
// An alarm ends it if the attempt ever waits.
int try_lock_in_child(const fs::path& lock_path) {
  // The child leaves through _exit, so the exit handlers and output buffers copied from the test
  // program do not run or flush a second time.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    // The child opens the file anew: a descriptor inherited through fork could share the parent's
    // lock and would not show what an unrelated process sees.
    auto lock = open_lock_file(lock_path);
    ::_exit(lock ? outcome_code(try_lock(**lock)) : CHILD_NO_OPEN);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal becomes a negative number, so an attempt ended by the alarm gives -SIGALRM
  // and matches none of the codes from 10 to 13.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Another process takes the lock and holds it until killed; returns its id once it holds it.
pid_t hold_lock_in_child(const fs::path& lock_path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = open_lock_file(lock_path);
    const char answer = lock && try_lock(**lock) == LockOutcome::Locked ? 'y' : 'n';
    (void)::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  // With the parent's own write end closed, a child that dies before answering makes read return 0
  // rather than wait for ever.
  const bool held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
  ::close(ready[0]);
  if (!held) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(FileLock, OpenCreatesTheFileAndLocks) {
  TempDir dir;
  auto lock = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(lock) << error_text(lock.error());
  EXPECT_TRUE(fs::is_regular_file(dir / "build.lock"));
  EXPECT_EQ(fs::file_size(dir / "build.lock"), 0u);
  EXPECT_EQ(try_lock(**lock), LockOutcome::Locked);
}

TEST(FileLock, HeldLockMakesAnotherProcessFailAtOnce) {
  TempDir dir;
  auto lock = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(lock);
  ASSERT_EQ(try_lock(**lock), LockOutcome::Locked);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(try_lock_in_child(dir / "build.lock"), CHILD_WOULD_BLOCK);
  // A waiting attempt would last until the 10-second alarm, well past this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  ASSERT_TRUE(unlock(**lock));
  EXPECT_EQ(try_lock_in_child(dir / "build.lock"), CHILD_LOCKED);
}

TEST(FileLock, SecondHandleInTheSameProcessAlsoWouldBlock) {
  TempDir dir;
  auto first = open_lock_file(dir / "build.lock");
  auto second = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(first && second);
  ASSERT_EQ(try_lock(**first), LockOutcome::Locked);
  EXPECT_EQ(try_lock(**second), LockOutcome::WouldBlock);
  first->reset();  // closing releases
  EXPECT_EQ(try_lock(**second), LockOutcome::Locked);
}

TEST(FileLock, KilledHolderReleasesTheLock) {
  TempDir dir;
  const pid_t holder = hold_lock_in_child(dir / "build.lock");
  ASSERT_GT(holder, 0);
  auto lock = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(lock);
  EXPECT_EQ(try_lock(**lock), LockOutcome::WouldBlock);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(try_lock(**lock), LockOutcome::Locked);
  EXPECT_TRUE(fs::exists(dir / "build.lock"));  // never deleted
}

TEST(FileLock, StartedProgramsDoNotInheritTheLock) {
  TempDir dir;
  pid_t sleeper = -1;
  {
    auto lock = open_lock_file(dir / "build.lock");
    ASSERT_TRUE(lock);
    ASSERT_EQ(try_lock(**lock), LockOutcome::Locked);
    char program[] = "/bin/sleep", seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    // With no file actions given, the sleeper inherits whatever descriptor is not marked
    // close-on-exec. Its 30 seconds keep it alive while the lock is tried, after this scope has
    // closed the handle.
    ASSERT_EQ(::posix_spawn(&sleeper, program, nullptr, nullptr, argv, environ), 0);
  }
  // Had the descriptor leaked into the sleeper, the lock would still be held by it.
  EXPECT_EQ(try_lock_in_child(dir / "build.lock"), CHILD_LOCKED);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

TEST(FileLock, MissingFolderIsTheSystemError) {
  TempDir dir;
  const auto lock = open_lock_file(dir / "missing" / "build.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().os_code, ENOENT);
  EXPECT_EQ(error_text(lock.error()), error_text(os_error(ENOENT)));
}

}  // namespace
}  // namespace elvo
