// Two launcher processes asking for a build on one data directory at the same moment, many times over:
// each time exactly one builds, the other is refused at the lock, and the builder's log is whole.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "install/installation.h"
#include "support/build_harness.h"
#include "support/fake_program.h"
#include "support/launcher_child.h"
#include "support/no_proxy_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ROUNDS = 200;
constexpr int OUTPUT_LINES = 300;

// The index of the first of `pids` to end (reaped, its end in `end`); -1 after a minute.
int first_to_end(const pid_t (&pids)[2], test::ChildEnd& end) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      if (::waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        end = WIFEXITED(status) ? test::ChildEnd{true, WEXITSTATUS(status), 0}
                                : test::ChildEnd{false, 0, WTERMSIG(status)};
        return i;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

TEST(BuildRace, TwoLaunchersStartedTogetherBuildOnce) {
  test::NoProxyEnv no_proxy;
  test::TempDir work;
  // The builder's cargo prints numbered lines and then holds on until the test has seen the other
  // launcher end, so the two runs always overlap whoever wins.
  const std::string w = work.path().string();
  test::write_shell_program(work / "bin" / "cargo",
                            "i=1; while [ $i -le " + std::to_string(OUTPUT_LINES) +
                                " ]; do echo \"line $i of the build\"; i=$((i+1)); done\n"
                                "while [ ! -e '" + w + "/release' ]; do sleep 0.005; done\n"
                                "mkdir -p \"$5\" && : > \"$5/" + game_executable_name() + "\"\necho bundled\n");
  test::ScopedEnv path("PATH", w + "/bin:/usr/bin:/bin");
  test::BuildHarness h;

  std::string expected_output;
  for (int i = 1; i <= OUTPUT_LINES; ++i) expected_output += "line " + std::to_string(i) + " of the build\n";
  expected_output += "bundled\n";

  int builds[2] = {0, 0};
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(work / "release");
    const std::string tag = round % 2 ? "v0.2.0" : "v0.1.0";
    const test::LauncherRun runs[2] = {test::launcher_run(h, tag, work.path(), "a"),
                                       test::launcher_run(h, tag, work.path(), "b")};
    // Both wait on one pipe; closing its write end lets them go at once.
    int barrier[2];
    ASSERT_EQ(::pipe2(barrier, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(barrier[0], F_SETFD, 0), 0);
    const pid_t pids[2] = {test::start_launcher_child(runs[0], {.wait_fd = barrier[0]}),
                           test::start_launcher_child(runs[1], {.wait_fd = barrier[0]})};
    ::close(barrier[0]);
    std::this_thread::sleep_for(20ms);  // both are blocked on the pipe by now
    ::close(barrier[1]);

    test::ChildEnd end;
    const int loser = first_to_end(pids, end);
    ASSERT_GE(loser, 0) << "neither launcher ended";
    test::write_file(work / "release", "");
    const int winner = 1 - loser;
    const test::ChildEnd winner_end = test::wait_child(pids[winner]);

    EXPECT_TRUE(end.exited && end.code == 3) << test::read_file(runs[loser].output_file);
    EXPECT_EQ(test::read_file(runs[loser].output_file),
              "Another launcher may already be building: lock acquisition failed because the operation would "
              "block\n");
    EXPECT_EQ(test::read_file(runs[loser].sink_file), "");
    EXPECT_TRUE(winner_end.exited && winner_end.code == 0) << test::read_file(runs[winner].output_file);

    const std::string log = h.log();
    const std::string header = "Building source release " + tag + "\n";
    EXPECT_TRUE(log.starts_with(header)) << log.substr(0, 200);
    EXPECT_TRUE(log.ends_with(expected_output)) << log.substr(log.size() - std::min<std::size_t>(log.size(), 200));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), OUTPUT_LINES + 3);  // header, "+" line, output
    EXPECT_EQ(test::read_file(runs[winner].sink_file), log);
    EXPECT_EQ(h.record(), std::string(round % 2 ? "1 " : "0 ") + tag + "\n");
    EXPECT_TRUE(h.lock_is_free());
    ++builds[winner];
    if (HasFailure()) break;
  }
  // Who won how often: the race goes either way.
  std::printf("races run: %d; won by the first started: %d, by the second: %d\n", ROUNDS, builds[0], builds[1]);
}

}  // namespace
}  // namespace elvo
