// A launcher killed with SIGKILL at each moment of a build: the installed game, its record and the lock
// survive, and the next build succeeds. The launcher is a separate process (elvo_launcher_child); the
// moments are found by watching what it does (its files, the server's bytes, the stand-in cargo) or, for
// the exact system calls, under ptrace.
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "install/build.h"
#include "install/installation.h"
#include "support/build_harness.h"
#include "support/fake_program.h"
#include "support/launcher_child.h"
#include "support/no_proxy_env.h"
#include "support/scoped_env.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BuildHarness;

// Polls `ready` for up to a minute.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return ready();
}

std::size_t count_files(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) ++count;
  }
  return count;
}

// An archive of `files` incompressible files of 8 KiB under elvo-decomp-0.3.0/, so it streams for a while.
std::string large_archive(int files) {
  test::TarWriter tar;
  tar.folder("elvo-decomp-0.3.0/").file("elvo-decomp-0.3.0/Cargo.toml", "[package]\nname = \"elvo\"\n");
  std::uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < files; ++i) {
    std::string data(8192, '\0');
    for (char& c : data) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      c = static_cast<char>(seed);
    }
    tar.file("elvo-decomp-0.3.0/data/f" + std::to_string(i), data);
  }
  return test::gzip(tar.end().bytes());
}

// The archive of v0.3.0 sent piece by piece: `stall_after` bytes at once, then nothing until released;
// or, with a pause, every piece after that pause.
struct SlowArchive {
  std::string bytes;
  std::size_t stall_after = SIZE_MAX;
  std::chrono::milliseconds pause{0};
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> released{false};

  test::Reply reply(const std::shared_ptr<SlowArchive>& self) {
    test::Reply reply;
    reply.length = bytes.size();
    reply.stream = [self]() -> std::optional<std::string> {
      SlowArchive& a = *self;
      if (a.sent >= a.bytes.size()) return std::nullopt;
      if (a.sent >= a.stall_after) {
        while (!a.released) std::this_thread::sleep_for(5ms);
        return std::nullopt;  // cuts the connection; nobody is reading any more
      }
      std::this_thread::sleep_for(a.pause);
      const std::size_t n = std::min<std::size_t>({16384, a.bytes.size() - a.sent, a.stall_after - a.sent});
      std::string piece = a.bytes.substr(a.sent, n);
      a.sent += n;
      return piece;
    };
    return reply;
  }
};

class BuildCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans of a killed launcher (its cargo) come to this process, so the test can reap them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The stand-in cargo: records its pid, prints, waits while told to, then leaves a game and many
    // build products (removing them is what the launcher does between cargo's end and the record).
    const std::string w = work.path().string();
    test::write_shell_program(
        work / "bin" / "cargo",
        "echo $$ > '" + w + "/cargo.pid'\necho compiling elvo\n"
        "if [ -e '" + w + "/cargo.hold' ]; then : > '" + w + "/cargo.running'; "
        "while [ -e '" + w + "/cargo.hold' ]; do sleep 0.01; done; fi\n"
        "mkdir -p \"$CARGO_TARGET_DIR/products\" && cd \"$CARGO_TARGET_DIR/products\" && "
        "for i in $(seq 200); do : > p$i; done\n"
        "mkdir -p \"$5\" && printf '#!/bin/sh\\necho \"$0\" > game-started\\n' > \"$5/" + game_executable_name() +
        "\" && chmod +x \"$5/" + game_executable_name() + "\"\necho bundled\n");
    // The installed game the crashes must not harm: v0.1.0 in slot 0.
    auto first = h.run("v0.1.0");
    ASSERT_TRUE(first) << error_text(first.error());
    ASSERT_EQ(h.record(), "0 v0.1.0\n");
    slow->bytes = large_archive(240);
    h.server.on_get(test::archive_path("v0.3.0"), [this](const test::SeenRequest&) { return slow->reply(slow); });
  }

  void TearDown() override { slow->released = true; }

  pid_t start(bool traced = false) {
    run = test::launcher_run(h, "v0.3.0", work.path(), "crash");
    return test::start_launcher_child(run, {.wait_fd = -1, .traced = traced});
  }

  // The launcher died by our SIGKILL (not by finishing first) and everything it left is sound.
  void expect_survived(const test::ChildEnd& end, const std::string& expected_record) {
    EXPECT_FALSE(end.exited) << "the launcher finished before the kill: " << test::read_file(run.output_file);
    EXPECT_EQ(end.signal, SIGKILL);
    // Checked while the orphaned cargo may still run: it must not hold the lock either.
    EXPECT_TRUE(h.lock_is_free());
    reap_orphans();

    EXPECT_EQ(h.record(), expected_record);
    auto installed = read_installation(h.data_dir);
    ASSERT_TRUE(installed) << error_text(installed.error());
    ASSERT_TRUE(installed->has_value());
    const Installation& game = **installed;
    // The previous slot is never touched.
    EXPECT_NE(test::read_file(h.data_dir / "0" / game_executable_name()).find("game-started"), std::string::npos);

    fs::remove(h.data_dir / "game-started");
    auto launched = launch_game(h.data_dir);
    ASSERT_TRUE(launched) << error_text(launched.error());
    ASSERT_TRUE(eventually([&] {
      return fs::exists(h.data_dir / "game-started") &&
             test::read_file(h.data_dir / "game-started") == game.game_executable.string() + "\n";
    })) << "the installed game did not start";
    reap_orphans();

    const auto leftovers = h.temp_entries();
    EXPECT_LE(leftovers.size(), 1u);
    auto next = h.run("v0.2.0");
    ASSERT_TRUE(next) << error_text(next.error());
    EXPECT_EQ(h.record(), std::string(game.slot ? "0" : "1") + " v0.2.0\n");
    EXPECT_EQ(h.temp_entries(), leftovers);
  }

  // Kills the stand-in cargo if a killed launcher left it running, and reaps whatever came to us.
  void reap_orphans() {
    if (fs::exists(work / "cargo.pid")) {
      const pid_t cargo = std::stoi(test::read_file(work / "cargo.pid"));
      fs::remove(work / "cargo.pid");
      fs::remove(work / "cargo.hold");
      // Only while it is our child (orphans come to us) is the number surely still its own: a cargo the
      // launcher reaped before it died may have passed its number on to any process on the machine.
      siginfo_t child{};
      if (::waitid(P_PID, static_cast<id_t>(cargo), &child, WEXITED | WNOHANG | WNOWAIT) == 0) {
        ::kill(cargo, SIGKILL);
        ::waitpid(cargo, nullptr, 0);
      }
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  test::NoProxyEnv no_proxy;
  test::TempDir work;
  test::ScopedEnv path{"PATH", (work / "bin").string() + ":/usr/bin:/bin"};
  BuildHarness h;
  std::shared_ptr<SlowArchive> slow = std::make_shared<SlowArchive>();
  test::LauncherRun run;
};

TEST_F(BuildCrash, KilledRightAfterTakingTheLock) {
  if (!test::tracing_allowed()) GTEST_SKIP() << "ptrace is not permitted here";
  const pid_t child = start(true);
  long entered = -1;
  unsigned long long operation = 0;
  const bool stopped = test::run_traced_until(child, [&](pid_t, const test::SyscallStop& stop) {
    if (stop.entering) {
      entered = stop.number;
      operation = stop.args[1];
      return false;
    }
    return entered == SYS_flock && (operation & LOCK_EX) && stop.result == 0;
  });
  ASSERT_TRUE(stopped) << "the launcher never took the lock: " << test::read_file(run.output_file);
  EXPECT_FALSE(h.lock_is_free());  // it really holds it now
  expect_survived(test::kill_child(child), "0 v0.1.0\n");
}

TEST_F(BuildCrash, KilledDuringTheDownload) {
  slow->stall_after = 10;  // the gzip header and nothing of the tar stream
  const pid_t child = start();
  ASSERT_TRUE(eventually([&] { return slow->sent >= 10 && !h.temp_entries().empty(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count_files(h.data_dir / h.temp_entries().front()), 0u);
  expect_survived(test::kill_child(child), "0 v0.1.0\n");
}

TEST_F(BuildCrash, KilledDuringTheExtraction) {
  slow->pause = 3ms;
  const pid_t child = start();
  ASSERT_TRUE(eventually([&] {
    const auto temps = h.temp_entries();
    return !temps.empty() && count_files(h.data_dir / temps.front()) >= 20;
  }));
  const test::ChildEnd end = test::kill_child(child);
  EXPECT_LT(slow->sent.load(), slow->bytes.size()) << "the archive had arrived whole";
  expect_survived(end, "0 v0.1.0\n");
}

TEST_F(BuildCrash, KilledWhileCargoRuns) {
  test::write_file(work / "cargo.hold", "");
  const pid_t child = start();
  ASSERT_TRUE(eventually([&] { return fs::exists(work / "cargo.running"); }));
  EXPECT_TRUE(eventually([&] { return h.log().find("compiling elvo\n") != std::string::npos; }));
  expect_survived(test::kill_child(child), "0 v0.1.0\n");
}

TEST_F(BuildCrash, KilledWhileRemovingTheTemporaryFolder) {
  if (!test::tracing_allowed()) GTEST_SKIP() << "ptrace is not permitted here";
  const pid_t child = start(true);
  int removed = 0;
  // Some way into the removal: the stand-in cargo left 200 build products there.
  const bool stopped = test::run_traced_until(child, [&](pid_t pid, const test::SyscallStop& stop) {
    if (!stop.entering) return false;
    unsigned long long path = 0;
    if (stop.number == SYS_unlinkat) path = stop.args[1];
    if (stop.number == SYS_unlink || stop.number == SYS_rmdir) path = stop.args[0];
    if (path == 0) return false;
    // The removal goes by name relative to an open folder ("p17") or by whole path.
    const std::string name = fs::path(test::read_child_string(pid, path)).filename().string();
    const bool product = name.size() > 1 && name[0] == 'p' && name.find_first_not_of("0123456789", 1) == std::string::npos;
    return product && ++removed == 50;
  });
  ASSERT_TRUE(stopped) << test::read_file(run.output_file);
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
  expect_survived(test::kill_child(child), "0 v0.1.0\n");
}

// Stops the traced launcher at the rename that replaces "installed": at its entry, or at its exit.
bool stop_at_record_rename(pid_t child, bool after) {
  bool in_rename = false;
  return test::run_traced_until(child, [&](pid_t pid, const test::SyscallStop& stop) {
    if (!stop.entering) return after && in_rename && stop.result == 0;
    in_rename = false;
    unsigned long long new_path = 0;
    if (stop.number == SYS_rename) new_path = stop.args[1];
    if (stop.number == SYS_renameat || stop.number == SYS_renameat2) new_path = stop.args[3];
    if (new_path == 0 || !test::read_child_string(pid, new_path).ends_with("/installed")) return false;
    in_rename = true;
    return !after;
  });
}

TEST_F(BuildCrash, KilledJustBeforeTheRecordIsReplaced) {
  if (!test::tracing_allowed()) GTEST_SKIP() << "ptrace is not permitted here";
  const pid_t child = start(true);
  ASSERT_TRUE(stop_at_record_rename(child, false)) << test::read_file(run.output_file);
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
  EXPECT_TRUE(fs::exists(h.data_dir / "1" / game_executable_name()));
  expect_survived(test::kill_child(child), "0 v0.1.0\n");
}

TEST_F(BuildCrash, KilledJustAfterTheRecordIsReplaced) {
  if (!test::tracing_allowed()) GTEST_SKIP() << "ptrace is not permitted here";
  const pid_t child = start(true);
  ASSERT_TRUE(stop_at_record_rename(child, true)) << test::read_file(run.output_file);
  expect_survived(test::kill_child(child), "1 v0.3.0\n");
}

}  // namespace
}  // namespace elvo
