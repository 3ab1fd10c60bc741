// Child processes on POSIX: signals, zombies, interrupted reads, ":" in PATH and the execute bit.
#include "install/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/fake_program.h"
#include "support/lingering_child.h"
#include "support/piped_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::start;
using test::TempDir;
using test::write_shell_program;

// Runs short /bin/sh scripts and small program files for real, then compares exit statuses, error
// texts and collected output with exact values. The piped tests keep one order: start the child,
// read its pipe to the end, then wait for its status. no_children_left asks about the whole test
// process, so an unreaped child from an earlier test would fail a later one. The search tests
// build their own folders and pass PATH in, or narrow it for their scope, so the machine's own
// tools do not decide the result.
ProcessCommand shell(std::string script) { return ProcessCommand{"/bin/sh", {"-c", std::move(script)}, {}, {}, false, false}; }

// True when this test process has no child left, running or zombie.
bool no_children_left() {
  // With -1 the call covers whatever child exists. A running child gives 0 and a zombie gives its
  // pid, so only a failure with ECHILD means there is none. A zombie found here is reaped by the
  // call, so asking again can give a different answer.
  int raw = 0;
  return waitpid(-1, &raw, WNOHANG) < 0 && errno == ECHILD;
}

TEST(PipedChild, ExitCodeAndSignalAreReported) {
  auto coded = start(shell("exit 101"));
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(read_all(*coded), "");
  auto status = wait_for_exit(*coded);
  ASSERT_TRUE(status.has_value());
  // The second field is the signal number; 0 means the child exited by itself.
  EXPECT_EQ(*status, (ExitStatus{101, 0}));
  EXPECT_EQ(exit_status_text(*status), "exit code: 101");
  // A second wait answers the same without waiting again.
  EXPECT_EQ(wait_for_exit(*coded), status);

  // "$$" is the shell's own pid, so the shell kills itself and has no exit code to report.
  auto killed = start(shell("kill -9 $$"));
  ASSERT_NE(killed, nullptr);
  read_all(*killed);
  auto killed_status = wait_for_exit(*killed);
  ASSERT_TRUE(killed_status.has_value());
  EXPECT_EQ(killed_status->signal, SIGKILL);
  EXPECT_FALSE(killed_status->success());
  EXPECT_EQ(exit_status_text(*killed_status), "signal: 9 (SIGKILL)");
}

TEST(PipedChild, AChildDroppedUnwaitedIsStillReaped) {
  auto child = start(shell("sleep 0.2; echo late"));
  ASSERT_NE(child, nullptr);
  // The shell is still in its 0.2 s sleep and nobody has read or waited. The check comes straight
  // after, so the child must already be reaped when reset() returns.
  child.reset();
  EXPECT_TRUE(no_children_left());
}

TEST(PipedChild, StartErrorsNameTheMissingProgram) {
  TempDir dir;
  // PATH is narrowed to an empty folder, so the bare name cannot be found by chance.
  test::ScopedEnv path("PATH", dir.path().string());
  auto bare = start_piped(ProcessCommand{"no-such-tool", {}, {}, {}, true, true}, *make_output_pipe());
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(error_text(bare.error()), "program not found");

  // A name with a folder in it is not searched for: the system's own error comes back, with its
  // number kept in os_code.
  auto full = start_piped(ProcessCommand{(dir / "missing").string(), {}, {}, {}, false, false}, *make_output_pipe());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(error_text(full.error()), "No such file or directory (os error 2)");
  EXPECT_EQ(full.error().os_code, ENOENT);
}

// A signal that interrupts blocking calls (no SA_RESTART) every millisecond while a test runs.
class InterruptingTimer {
 public:
  InterruptingTimer() {
    struct sigaction action {};
    // The handler does nothing but has to exist: the default action of SIGALRM ends the process,
    // and an ignored signal would not interrupt a read.
    action.sa_handler = [](int) {};
    // The handler goes in before the timer is armed, or the first tick could kill the test
    // program. The flags stay zero, so a blocked call returns EINTR.
    sigaction(SIGALRM, &action, &previous_);
    // Both the first delay and the repeat are 1000 microseconds; a zero repeat would give a single
    // tick.
    itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
  }
  ~InterruptingTimer() {
    itimerval off{};
    // The timer stops before the old handler returns, since a late tick would otherwise meet the
    // default action.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

TEST(PipedChild, InterruptedReadsAreRetried) {
  InterruptingTimer timer;
  // The read blocks for about 300 ms, so it is interrupted many times before "done" arrives.
  // Treating EINTR as an error or as the end would lose the text.
  auto child = start(shell("sleep 0.3; printf done"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(read_all(*child), "done");
  EXPECT_TRUE(wait_for_exit(*child)->success());
  // The same for the collecting path, where two streams are read and both must arrive whole.
  auto collected = run_and_collect(shell("sleep 0.3; printf out; printf err >&2"));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "out");
  EXPECT_EQ(collected->err, "err");
}

TEST(RunAndCollectPosix, StandardInputIsTheNullDeviceItself) {
  // readlink prints what its inherited descriptor 0 points to, which tells the null device from a
  // closed pipe or an empty file. cat then meets the end at once and adds nothing.
  auto command = shell("readlink /proc/self/fd/0; cat; echo end");
  command.stdin_null = true;
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "/dev/null\nend\n");
}

TEST(FindProgram, TakesTheFirstExecutableRegularFileInPathOrder) {
  TempDir dir;
  write_shell_program(dir / "a" / "tool", "exit 0");
  write_shell_program(dir / "b" / "tool", "exit 0");
  // A folder normally carries execute bits too, so testing those bits alone would accept it.
  fs::create_directories(dir / "dir-named-tool" / "tool");
  test::write_file(dir / "not-executable" / "tool", "#!/bin/sh\n");
  // A regular file without an execute bit must be passed over, not returned and left to fail at
  // the start.
  fs::permissions(dir / "not-executable" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  const std::string folder = (dir / "dir-named-tool").string();
  const std::string plain = (dir / "not-executable").string();
  const std::string nothing = (dir / "absent").string();

  struct Case {
    std::string path;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {a + ":" + b, dir / "a" / "tool"},
      {b + ":" + a, dir / "b" / "tool"},
      {"::" + a, dir / "a" / "tool"},
      {folder + ":" + plain + ":" + nothing + ":" + b, dir / "b" / "tool"},
      {folder + ":" + plain, std::nullopt},
      {"", std::nullopt},
  };
  // In the fourth case the search passes a folder, a file that cannot be executed and a missing
  // folder before it settles on b.
  for (const auto& c : cases) EXPECT_EQ(find_program("tool", c.path), c.expected) << c.path;
}

TEST(FindProgram, AnEmptyEntryIsNotTheCurrentFolderButARelativeOneCountsFromIt) {
  TempDir dir;
  write_shell_program(dir / "tool", "echo here");
  write_shell_program(dir / "sub" / "tool", "echo sub");
  // The current folder itself holds a "tool", so reading an empty entry as "here", as shells do,
  // would find it and fail the next check.
  test::ScopedCurrentDir cwd(dir.path());
  EXPECT_EQ(find_program("tool", ":"), std::nullopt);
  EXPECT_EQ(find_program("tool", ":sub"), fs::path("sub") / "tool");

  // The relative entry still means the launcher's folder when the child starts elsewhere.
  TempDir elsewhere;
  // The working folder has no "sub", so this runs only if the program is resolved against the
  // launcher's folder and not the child's.
  ProcessCommand command{"tool", {}, {{"PATH", "sub"}}, elsewhere.path(), false, false};
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "sub\n");
}

TEST(StartDetached, LeavesNoChild) {
  TempDir dir;
  // This script is still asleep when the children are counted, so a live process is covered as
  // well as one that ends quickly.
  auto slow = shell("exec >/dev/null 2>&1; sleep 2; echo late > slow");
  slow.working_dir = dir.path();
  ASSERT_TRUE(start_detached(slow).has_value());
  auto quick = shell("pwd -P > marker");
  quick.working_dir = dir.path();
  ASSERT_TRUE(start_detached(quick).has_value());
  // The program was handed to init at once: nothing is ours to reap.
  EXPECT_TRUE(no_children_left());
  for (int i = 0; i < 200 && !fs::exists(dir / "marker"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(dir / "marker"));
  // The shell creates the file before pwd writes into it, so existing is not enough. Both loops
  // give up after 200 steps of 25 ms, 5 s.
  for (int i = 0; i < 200 && test::read_file(dir / "marker").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // "pwd -P" prints the path with links resolved, so the expected path is made canonical as well.
  EXPECT_EQ(test::read_file(dir / "marker"), fs::canonical(dir.path()).string() + "\n");
}

// After the grace the read end is closed: a leftover that writes again dies of SIGPIPE on that write
// (children start with the signal at its default), and nothing it wrote then is read.
TEST(PipedChild, ALeftoverThatWritesAfterTheGraceDiesOnThatWrite) {
  TempDir dir;
  std::string late = test::late_line_command(dir / "late.pid", 1000, "too-late");
  // The helper's text ends in a newline for use in a joined script; here it is one command of a
  // list, so the newline is cut.
  late.pop_back();
  ProcessCommand command = test::test_child_command({"out early\\n", late});
  // The grace ends about 900 ms before the leftover's write at 1000 ms, which leaves room for a
  // slow machine.
  command.output_grace = std::chrono::milliseconds(100);
  auto piped = start(command);
  ASSERT_NE(piped, nullptr);
  EXPECT_EQ(read_all(*piped), "early\n");
  EXPECT_TRUE(wait_for_exit(*piped)->success());
  test::wait_until_ended(dir / "late.pid");
  // Stays 0 if the file cannot be read, which the check below catches before the number is used in
  // a path.
  pid_t pid = 0;
  std::ifstream(dir / "late.pid") >> pid;
  ASSERT_GT(pid, 0);
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  // The program name stands in parentheses and may itself hold a ")", so the last one is taken. In
  // "812 (sh) Z 1" it is at 7 and the state letter at 9.
  const auto close = stat.rfind(')');
  // No stat text means the process is gone. A zombie counts as ended too: it has died and waits
  // for its new parent to reap it.
  const bool ended = stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
  EXPECT_TRUE(ended) << stat;
  EXPECT_FALSE(fs::exists(dir / "late.pid.went-on")) << "the leftover went on after its write";
  // An ended leftover's number may already be another process's.
  if (!ended) test::end_lingering_child(dir / "late.pid");
}

TEST(StartDetached, StartFailuresAreTheSystemError) {
  TempDir dir;
  // Although the program is detached, a failure to run it must still come back to the caller.
  auto missing = start_detached(ProcessCommand{(dir / "missing").string(), {}, {}, {}, false, false});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");

  test::write_file(dir / "plain", "#!/bin/sh\n");
  auto not_executable = start_detached(ProcessCommand{(dir / "plain").string(), {}, {}, {}, false, false});
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(error_text(not_executable.error()), "Permission denied (os error 13)");

  // The program exists here, so ENOENT can only come from the working folder.
  auto bad_folder = start_detached(ProcessCommand{"/bin/sh", {}, {}, dir / "no-folder", false, false});
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_EQ(bad_folder.error().os_code, ENOENT);

  test::ScopedEnv path("PATH", dir.path().string());
  auto bare = start_detached(ProcessCommand{"no-such-game", {}, {}, {}, false, false});
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(error_text(bare.error()), "program not found");
  // Failed starts must not leave a zombie behind either.
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace elvo
