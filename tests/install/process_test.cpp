// Child processes for real: pipes, exit statuses, environment, working folder, program search.
#include "install/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <chrono>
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

ProcessCommand shell(std::string script) { return ProcessCommand{"/bin/sh", {"-c", std::move(script)}, {}, {}, false, false}; }

// True when this test process has no child left, running or zombie.
bool no_children_left() {
  int raw = 0;
  return waitpid(-1, &raw, WNOHANG) < 0 && errno == ECHILD;
}

TEST(PipedChild, OutputAndErrorMeetInOnePipeInTheOrderWritten) {
  auto child = start(shell("printf out1; printf err1 >&2; printf out2; printf err2 >&2"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(read_all(*child), "out1err1out2err2");
  auto status = wait_for_exit(*child);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST(PipedChild, MegabytesOfOutputArriveWholeInBoundedReads) {
  // 3 MiB on each stream, far beyond what a pipe buffers, so the child blocks until we read.
  auto child = start(shell("head -c 3145728 /dev/zero | tr '\\0' o; head -c 3145728 /dev/zero | tr '\\0' e >&2"));
  ASSERT_NE(child, nullptr);
  std::string all;
  std::array<char, 8192> buffer{};
  while (true) {
    auto n = read_output(*child, buffer);
    ASSERT_TRUE(n.has_value());
    ASSERT_LE(*n, buffer.size());
    if (*n == 0) break;
    all.append(buffer.data(), *n);
  }
  ASSERT_EQ(all.size(), 6u * 1024 * 1024);
  EXPECT_EQ(all.find('e'), 3u * 1024 * 1024);
  EXPECT_EQ(all.find_last_of('o'), 3u * 1024 * 1024 - 1);
  EXPECT_TRUE(wait_for_exit(*child)->success());
}

TEST(PipedChild, ExitCodeAndSignalAreReported) {
  auto coded = start(shell("exit 101"));
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(read_all(*coded), "");
  auto status = wait_for_exit(*coded);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{101, 0}));
  EXPECT_EQ(exit_status_text(*status), "exit code: 101");
  // A second wait answers the same without waiting again.
  EXPECT_EQ(wait_for_exit(*coded), status);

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
  child.reset();
  EXPECT_TRUE(no_children_left());
}

TEST(PipedChild, StartErrorsNameTheMissingProgram) {
  TempDir dir;
  test::ScopedEnv path("PATH", dir.path().string());
  auto bare = start_piped(ProcessCommand{"no-such-tool", {}, {}, {}, true, true}, *make_output_pipe());
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(error_text(bare.error()), "program not found");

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
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, &previous_);
    itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
  }
  ~InterruptingTimer() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

TEST(PipedChild, InterruptedReadsAreRetried) {
  InterruptingTimer timer;
  auto child = start(shell("sleep 0.3; printf done"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(read_all(*child), "done");
  EXPECT_TRUE(wait_for_exit(*child)->success());
  auto collected = run_and_collect(shell("sleep 0.3; printf out; printf err >&2"));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "out");
  EXPECT_EQ(collected->err, "err");
}

// The child's own output stays in the pipe while the reader is busy past the grace period, and a
// process it left behind holds the pipe for days: the read still ends, with all the child wrote.
TEST(PipedChild, APipeHeldByALeftoverProcessEndsAfterTheGraceWithAllTheChildWrote) {
  TempDir dir;
  const std::string written(3000, 'o');
  auto child = start(shell("printf '" + written + "'\n" + test::note_own_pid(dir / "child.pid") +
                           test::leave_lingering_child(dir / "lingering.pid")));
  ASSERT_NE(child, nullptr);
  test::wait_until_ended(dir / "child.pid");
  std::string read;
  const bool ended = test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid", [&] {
    std::array<char, 1> first{};
    auto n = read_output(*child, first);
    ASSERT_TRUE(n.has_value());
    read.append(first.data(), *n);
    std::this_thread::sleep_for(OUTPUT_GRACE_AFTER_EXIT + std::chrono::milliseconds(500));
    read += read_all(*child);
  });
  EXPECT_TRUE(ended) << "the read waited for the leftover process";
  EXPECT_TRUE(read == written) << read.size() << " of " << written.size() << " bytes";
  EXPECT_TRUE(wait_for_exit(*child)->success());
}

TEST(RunAndCollect, APipeHeldByALeftoverProcessEndsAfterTheGrace) {
  TempDir dir;
  Result<CollectedOutput> collected = fail("not run");
  const bool ended = test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid", [&] {
    collected = run_and_collect(shell("printf out; printf err >&2\n" + test::leave_lingering_child(dir / "lingering.pid")));
  });
  EXPECT_TRUE(ended) << "the collection waited for the leftover process";
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "out");
  EXPECT_EQ(collected->err, "err");
  EXPECT_TRUE(collected->status.success());
}

TEST(RunAndCollect, KeepsTheStreamsApart) {
  auto collected = run_and_collect(shell("printf 'to out'; printf 'to err' >&2; exit 3"));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "to out");
  EXPECT_EQ(collected->err, "to err");
  EXPECT_EQ(collected->status, (ExitStatus{3, 0}));
}

TEST(RunAndCollect, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // The error stream is filled first while nothing reads the output stream, and then the reverse.
  auto collected = run_and_collect(shell(
      "head -c 4194304 /dev/zero | tr '\\0' e >&2; head -c 5242880 /dev/zero | tr '\\0' o; "
      "head -c 1048576 /dev/zero | tr '\\0' f >&2"));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, std::string(5u << 20, 'o'));
  EXPECT_EQ(collected->err, std::string(4u << 20, 'e') + std::string(1u << 20, 'f'));
  EXPECT_TRUE(collected->status.success());
}

TEST(RunAndCollect, StandardInputIsTheNullDeviceWhenAsked) {
  auto command = shell("readlink /proc/self/fd/0; cat; echo end");
  command.stdin_null = true;
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "/dev/null\nend\n");
}

TEST(RunAndCollect, EnvironmentChangesAndWorkingFolderAreHonoured) {
  TempDir dir;
  test::ScopedEnv inherited("ELVO_PROCESS_TEST_INHERITED", "kept");
  test::ScopedEnv replaced("ELVO_PROCESS_TEST_REPLACED", "old");
  auto command = shell("printf '%s|%s|%s|%s' \"$ELVO_PROCESS_TEST_INHERITED\" \"$ELVO_PROCESS_TEST_REPLACED\" "
                       "\"$ELVO_PROCESS_TEST_NEW\" \"$(pwd -P)\"");
  command.env_set = {{"ELVO_PROCESS_TEST_REPLACED", "new"}, {"ELVO_PROCESS_TEST_NEW", "first"},
                     {"ELVO_PROCESS_TEST_NEW", "second"}};
  command.working_dir = dir.path();
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "kept|new|second|" + fs::canonical(dir.path()).string());

  // Without a working folder the child starts in ours.
  auto here = run_and_collect(shell("pwd -P"));
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(here->out, fs::canonical(fs::current_path()).string() + "\n");
}

TEST(RunAndCollect, ABareNameIsSearchedInTheChildsPath) {
  TempDir dir;
  write_shell_program(dir / "from-child-path" / "elvo-probe", "echo child path");
  write_shell_program(dir / "from-own-path" / "elvo-probe", "echo own path");
  test::ScopedEnv path("PATH", (dir / "from-own-path").string());
  ProcessCommand command{"elvo-probe", {}, {{"PATH", (dir / "from-child-path").string()}}, {}, false, false};
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "child path\n");

  command.env_set.clear();
  auto own = run_and_collect(command);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->out, "own path\n");

  command.program = "not-there";
  auto missing = run_and_collect(command);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()), "program not found");
}

TEST(RunAndCollect, ArgumentsArePassedUnchangedWithTheProgramAsFirst) {
  auto collected = run_and_collect(
      ProcessCommand{"/bin/sh", {"-c", "printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "", "\"q\"", "--x"}, {}, {}, false, false});
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "[zero][a b][][\"q\"][--x]");
}

TEST(FindProgram, TakesTheFirstExecutableRegularFileInPathOrder) {
  TempDir dir;
  write_shell_program(dir / "a" / "tool", "exit 0");
  write_shell_program(dir / "b" / "tool", "exit 0");
  fs::create_directories(dir / "dir-named-tool" / "tool");
  test::write_file(dir / "not-executable" / "tool", "#!/bin/sh\n");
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
  for (const auto& c : cases) EXPECT_EQ(find_program("tool", c.path), c.expected) << c.path;
}

TEST(FindProgram, AnEmptyEntryIsNotTheCurrentFolderButARelativeOneCountsFromIt) {
  TempDir dir;
  write_shell_program(dir / "tool", "echo here");
  write_shell_program(dir / "sub" / "tool", "echo sub");
  test::ScopedCurrentDir cwd(dir.path());
  EXPECT_EQ(find_program("tool", ":"), std::nullopt);
  EXPECT_EQ(find_program("tool", ":sub"), fs::path("sub") / "tool");

  // The relative entry still means the launcher's folder when the child starts elsewhere.
  TempDir elsewhere;
  ProcessCommand command{"tool", {}, {{"PATH", "sub"}}, elsewhere.path(), false, false};
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "sub\n");
}

TEST(StartDetached, RunsWithoutWaitingAndLeavesNoChild) {
  TempDir dir;
  auto command = shell("pwd -P > marker");
  command.working_dir = dir.path();
  auto before = std::chrono::steady_clock::now();
  auto slow = shell("exec >/dev/null 2>&1; sleep 2; echo late > slow");
  slow.working_dir = dir.path();
  ASSERT_TRUE(start_detached(slow).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  ASSERT_TRUE(start_detached(command).has_value());
  // The program was handed to init at once: nothing is ours to reap.
  EXPECT_TRUE(no_children_left());
  for (int i = 0; i < 200 && !fs::exists(dir / "marker"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(dir / "marker"));
  for (int i = 0; i < 200 && test::read_file(dir / "marker").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(test::read_file(dir / "marker"), fs::canonical(dir.path()).string() + "\n");
}

TEST(StartDetached, StartFailuresAreTheSystemError) {
  TempDir dir;
  auto missing = start_detached(ProcessCommand{(dir / "missing").string(), {}, {}, {}, false, false});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");

  test::write_file(dir / "plain", "#!/bin/sh\n");
  auto not_executable = start_detached(ProcessCommand{(dir / "plain").string(), {}, {}, {}, false, false});
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(error_text(not_executable.error()), "Permission denied (os error 13)");

  auto bad_folder = start_detached(ProcessCommand{"/bin/sh", {}, {}, dir / "no-folder", false, false});
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_EQ(bad_folder.error().os_code, ENOENT);

  test::ScopedEnv path("PATH", dir.path().string());
  auto bare = start_detached(ProcessCommand{"no-such-game", {}, {}, {}, false, false});
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(error_text(bare.error()), "program not found");
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace elvo
