// update_and_build step by step, with a stand-in cargo where the real one is not the point.
#include "install/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "install/installation.h"
#include "install/process.h"
#include "support/build_harness.h"
#include "support/fake_program.h"
#include "support/lingering_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::BuildHarness;

using test::path_text;

// A shell script named cargo, first on PATH. It gets the bundle arguments: $3 the disc image, $5 the
// slot folder.
class FakeCargo {
 public:
  // The two system folders stay on PATH behind the script's own, so the script bodies can still
  // call mkdir, cat, sleep and readlink while "cargo" resolves to the script first.
  explicit FakeCargo(std::string_view body)
      : path_("PATH", path_text(bin_.path()) + ":/usr/bin:/bin") {
    test::write_shell_program(bin_ / "cargo", body);
  }
  const fs::path& folder() const { return bin_.path(); }

 private:
  // Must stay declared before path_: members are initialised in declaration order, and the
  // initialiser of path_ reads bin_.path().
  test::TempDir bin_;
  test::ScopedEnv path_;
};

// Shell lines that write the bundle executable the way the game's bundle step does.
std::string write_bundle() { return "mkdir -p \"$5\" && printf 'new game' > \"$5/" + game_executable_name() + "\"\n"; }

// Each case gives the slot that the run must fill and the one that it must leave alone. With the
// record "0 v0.1.0" the bundle goes to slot 1, the record becomes "1 v0.2.0" and slot 0 keeps its
// bytes. Without a record, slot 0 is filled first.
TEST(BuildSteps, SlotFollowsTheRecordAndOnlyTheRecordChanges) {
  struct Case {
    const char* record;  // nullptr: no record
    std::string new_slot;
    std::string other_slot;
  };
  const Case cases[] = {{nullptr, "0", "1"}, {"0 v0.1.0\n", "1", "0"}, {"1 v0.1.0\n", "0", "1"}};
  FakeCargo cargo(write_bundle());
  for (const auto& c : cases) {
    BuildHarness h;
    if (c.record) test::write_file(h.data_dir / "installed", c.record);
    // Seeded even where no record names this slot, so a build that wrote to the wrong folder would
    // show in every case.
    test::write_file(h.data_dir / c.other_slot / game_executable_name(), "installed game");
    auto result = h.run("v0.2.0");
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(h.record(), c.new_slot + " v0.2.0\n");
    EXPECT_EQ(test::read_file(h.data_dir / c.new_slot / game_executable_name()), "new game");
    EXPECT_EQ(test::read_file(h.data_dir / c.other_slot / game_executable_name()), "installed game");
    EXPECT_TRUE(h.temp_entries().empty());
  }
}

TEST(BuildSteps, AnOlderBundleInTheSlotDoesNotPassForANewOne) {
  // Slot 0 still holds the game of the build before the active one; this bundle step writes nothing.
  FakeCargo cargo("echo bundled nothing\n");
  BuildHarness h;
  // Slot 1 is the active one here, which makes slot 0, with its old files, the target of the run.
  test::write_file(h.data_dir / "installed", "1 v0.1.0\n");
  test::write_file(h.data_dir / "1" / game_executable_name(), "installed game");
  test::write_file(h.data_dir / "0" / game_executable_name(), "game of an older build");
  test::write_file(h.data_dir / "0" / "data.pak", "the older build's other files");
  auto result = h.run("v0.2.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(error_text(result.error()), "No game bundle found in " + path_text(h.data_dir / "0"));
  EXPECT_EQ(h.record(), "1 v0.1.0\n");
  EXPECT_EQ(test::read_file(h.data_dir / "1" / game_executable_name()), "installed game");
  EXPECT_TRUE(fs::exists(h.data_dir / "0" / "data.pak"));  // the slot folder is not emptied
}

TEST(BuildSteps, CargoRunsInTheSourceRootWithItsTargetThereAndNoInput) {
  test::TempDir seen;
  // The script notes what it sees in files under `seen`, because its working directory is gone
  // once the run has ended. $$ is the script's own process id, so the readlink line reports the
  // standard input that cargo was given.
  FakeCargo cargo(write_bundle() + "pwd > '" + path_text(seen / "cwd") + "'\n" +
                  "printf '%s' \"$CARGO_TARGET_DIR\" > '" + path_text(seen / "target") + "'\n" +
                  "printf '%s|' \"$@\" > '" + path_text(seen / "args") + "'\n" +
                  "readlink /proc/$$/fd/0 > '" + path_text(seen / "stdin") + "'\n" +
                  "ls > '" + path_text(seen / "files") + "'\n" +
                  "echo to-out; echo to-err >&2\n");
  BuildHarness h;
  auto result = h.run("v0.2.0");
  ASSERT_TRUE(result) << error_text(result.error());

  const std::string cwd = test::read_file(seen / "cwd");
  // pwd ends its line with a newline, which is cut off here to get the bare path.
  const fs::path source_root = cwd.substr(0, cwd.size() - 1);
  // The tag v0.2.0 loses its "v" in the folder name. The tree sits two levels below the data
  // folder, as data_dir/.tmp.../elvo-decomp-0.2.0, hence the two parent_path() calls below.
  EXPECT_EQ(source_root.filename(), "elvo-decomp-0.2.0");
  EXPECT_EQ(source_root.parent_path().parent_path(), h.data_dir);
  EXPECT_TRUE(source_root.parent_path().filename().string().starts_with(".tmp"));
  EXPECT_EQ(test::read_file(seen / "target"), path_text(source_root / "target"));
  // printf repeats '%s|' for each argument, so the bars show where one ends and the next begins,
  // even if a path has spaces. Counted from 1, the disc image is $3 and the slot folder $5, the
  // positions that write_bundle relies on.
  EXPECT_EQ(test::read_file(seen / "args"), "bundle|--iso|" + path_text(h.disc) + "|--out|" + path_text(h.data_dir / "0") + "|");
  EXPECT_EQ(test::read_file(seen / "stdin"), "/dev/null\n");
  EXPECT_NE(test::read_file(seen / "files").find("Cargo.toml"), std::string::npos);
  // Both streams feed the one pipe.
  EXPECT_NE(h.log().find("to-out\n"), std::string::npos);
  EXPECT_NE(h.log().find("to-err\n"), std::string::npos);
  EXPECT_EQ(h.log(), h.sink_bytes());
  // The unpacked source is removed after a successful build too, together with the target folder
  // inside it.
  EXPECT_FALSE(fs::exists(source_root));
}

// cargo runs in the source root, where a relative disc path would point somewhere else. So the
// path is resolved against the caller's current directory and tidied first: "./sub/../Elvo
// (USA).iso" comes out as h.disc.
TEST(BuildSteps, RelativeDiscPathIsShownAbsoluteInTheCommandLine) {
  FakeCargo cargo(write_bundle());
  BuildHarness h;
  test::ScopedCurrentDir here(h.root.path());
  auto result = update_and_build(h.data_dir, "./sub/../Elvo (USA).iso", "v0.1.0", [](std::span<const char>) {},
                                 h.server.endpoints());
  ASSERT_TRUE(result) << error_text(result.error());
  EXPECT_NE(h.log().find("\"--iso\" \"" + path_text(h.disc) + "\""), std::string::npos) << h.log();
}

TEST(BuildSteps, ARelativeDataDirectoryStillGetsTheBundle) {
  // cargo runs in the source root, so a slot folder handed over relative would land inside the source tree.
  FakeCargo cargo(write_bundle());
  BuildHarness h;
  test::ScopedCurrentDir here(h.root.path());
  // Taken relative to the directory that was just made current, so it names the same folder as
  // h.data_dir for as long as `here` lives.
  const fs::path relative = fs::relative(h.data_dir, h.root.path());
  ASSERT_TRUE(relative.is_relative());
  auto result = update_and_build(relative, h.disc, "v0.1.0", [](std::span<const char>) {}, h.server.endpoints());
  ASSERT_TRUE(result) << error_text(result.error());
  // Read through the absolute path: a bundle written inside the source tree would not be found
  // here.
  EXPECT_EQ(test::read_file(h.data_dir / "0" / game_executable_name()), "new game");
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
  EXPECT_NE(h.log().find("\"--out\" \"" + path_text(h.data_dir / "0") + "\""), std::string::npos) << h.log();
}

TEST(BuildSteps, DiscImageMissingOrAFolderTouchesNothing) {
  BuildHarness h;
  test::ScopedCurrentDir here(h.root.path());
  fs::create_directories(h.root / "a folder.iso");
  struct Case {
    fs::path given;
    std::string message;
  };
  // The messages show the absolute, tidied path: "missing/../absent.iso" is reported as absent.iso
  // directly under the root. The empty path fails earlier, when it is made absolute, and so has a
  // message of its own.
  const Case cases[] = {
      {"", "cannot make an empty path absolute"},
      {h.root / "absent.iso", "Disc image not found: " + path_text(h.root / "absent.iso")},
      {h.root / "a folder.iso", "Disc image not found: " + path_text(h.root / "a folder.iso")},
      {"missing/../absent.iso", "Disc image not found: " + path_text(h.root / "absent.iso")},
  };
  for (const auto& c : cases) {
    auto result = update_and_build(h.data_dir, c.given, "v0.1.0", [](std::span<const char>) {}, h.server.endpoints());
    ASSERT_FALSE(result) << c.message;
    // Compares the whole chain, so an extra layer of context around the message would fail as
    // well.
    EXPECT_EQ(result.error().chain, std::vector<std::string>{c.message});
    EXPECT_FALSE(fs::exists(h.data_dir)) << c.message;
  }
  EXPECT_EQ(h.server.requests().size(), 0u);
}

TEST(BuildSteps, DataFolderLockOrLogThatCannotBeOpenedIsTheSystemError) {
  FakeCargo cargo(write_bundle());
  struct Case {
    const char* what;
    std::function<void(const BuildHarness&)> arrange;
    int os_code;
  };
  // ENOTDIR comes from a regular file standing where the data folder's parent should be, EISDIR
  // from opening a directory as a file for writing.
  const Case cases[] = {
      {"data folder under a file", [](const BuildHarness& h) { test::write_file(h.data_dir.parent_path(), "x"); },
       ENOTDIR},
      {"lock a folder", [](const BuildHarness& h) { fs::create_directories(h.data_dir / "build.lock"); }, EISDIR},
      {"log a folder", [](const BuildHarness& h) { fs::create_directories(h.data_dir / "build.log"); }, EISDIR},
  };
  for (const auto& c : cases) {
    BuildHarness h;
    c.arrange(h);
    auto result = h.run("v0.1.0");
    ASSERT_FALSE(result) << c.what;
    // The error must equal the plain system error, with no context added by the build.
    EXPECT_EQ(result.error(), os_error(c.os_code)) << c.what << ": " << error_text(result.error());
    // All three failures come before the "Building source release" line, so the sink has received
    // nothing yet.
    EXPECT_TRUE(h.chunks.empty()) << c.what;
    EXPECT_EQ(h.server.requests().size(), 0u) << c.what;
    EXPECT_EQ(h.record(), "<none>") << c.what;
    // Once the lock was taken, the failure still released it.
    if (fs::is_regular_file(h.data_dir / "build.lock")) {
      // Only the log case gets here: in the first case there is no data folder, and in the second
      // build.lock is itself a directory.
      EXPECT_TRUE(h.lock_is_free()) << c.what;
    }
  }
}

// Pins the order of the steps: the log is emptied first, then the record is read, and only after
// that would the first log line and the download follow.
TEST(BuildSteps, InvalidRecordFailsAfterTheLogWasEmptied) {
  FakeCargo cargo(write_bundle());
  BuildHarness h;
  test::write_file(h.data_dir / "build.log", "the last build's output\n");
  // Has the form of a valid record, but names slot 2, while the slots are 0 and 1.
  test::write_file(h.data_dir / "installed", "2 v0.1.0\n");
  auto result = h.run("v0.2.0");
  ASSERT_FALSE(result);
  EXPECT_TRUE(error_text(result.error()).starts_with("Invalid installation record: ")) << error_text(result.error());
  // Checked apart from the contents, since the log is to be emptied and not deleted.
  EXPECT_TRUE(fs::exists(h.data_dir / "build.log"));
  EXPECT_EQ(h.log(), "");
  EXPECT_TRUE(h.chunks.empty());
  EXPECT_EQ(h.server.requests().size(), 0u);
  // The invalid record is left as it was, not reset or replaced.
  EXPECT_EQ(h.record(), "2 v0.1.0\n");
  EXPECT_TRUE(h.lock_is_free());
}

TEST(BuildSteps, DownloadFailureEndsTheRunWithoutLeftovers) {
  FakeCargo cargo(write_bundle());
  BuildHarness h;
  test::write_file(h.data_dir / "installed", "0 v0.1.0\n");
  auto result = h.run("v0.3.0");  // the server knows no such tag
  ASSERT_FALSE(result);
  // Only the outermost entry of the chain is compared; the causes below it are left open.
  EXPECT_EQ(result.error().chain.at(0), "Downloading release source");
  // The header line is logged before the download starts, so it is there although no source ever
  // arrived.
  EXPECT_EQ(h.log(), "Building source release v0.3.0\n");
  EXPECT_EQ(h.log(), h.sink_bytes());
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
  EXPECT_TRUE(h.temp_entries().empty());
  EXPECT_TRUE(h.lock_is_free());
}

TEST(BuildSteps, BundleStepKilledBySignalIsShownAsSuch) {
  // The bundle is complete before the script kills itself, so a check for the executable alone
  // would pass. The way cargo ended has to fail the run and keep the record from being written.
  FakeCargo cargo(write_bundle() + "echo dying\nkill -KILL $$\n");
  BuildHarness h;
  auto result = h.run("v0.1.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(error_text(result.error()), "cargo failed (signal: 9 (SIGKILL))");
  EXPECT_EQ(h.record(), "<none>");
  EXPECT_TRUE(h.log().ends_with("dying\n"));
  EXPECT_TRUE(h.temp_entries().empty());
}

// A bundle step that starts a server and leaves it running: the build still ends, as a success, with
// everything cargo printed and what the server printed half a second after cargo's exit, and another
// build may start at once. With the production grace: it must be over half a second and far below 20 s.
TEST(BuildSteps, ABackgroundProcessLeftByTheBundleStepDoesNotHoldTheBuild) {
  test::TempDir files;
  const fs::path pid_file = files / "lingering.pid";
  FakeCargo cargo(write_bundle() + "echo bundled\n" + test::leave_late_writer(pid_file, 500, "server started") +
                  "echo cargo done\n");
  BuildHarness h;
  // Starts as a failure, so the assertion below cannot pass unless the run really stored its
  // result.
  Result<void> result = fail("not run");
  EXPECT_TRUE(test::finishes_within(std::chrono::seconds(20), pid_file, [&] { result = h.run("v0.1.0"); }))
      << "the build waited for the leftover process";
  ASSERT_TRUE(result) << error_text(result.error());
  // The server's line comes last because it is written 500 ms after cargo is done; finding it
  // shows that the pipe was still read for a while after cargo's exit.
  EXPECT_TRUE(h.log().ends_with("bundled\ncargo done\nserver started\n")) << h.log();
  EXPECT_EQ(h.sink_bytes(), h.log());
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
  EXPECT_TRUE(h.lock_is_free());
}

TEST(BuildSteps, LargeOutputArrivesWholeInChunksOfAtMost8192Bytes) {
  test::TempDir files;
  std::string output;
  // Stops at the first line that reaches 3 MiB, or 3145728 bytes. That is at least 384 chunks of
  // 8192 bytes, and the numbered lines make lost or swapped pieces visible.
  for (int i = 0; output.size() < 3 * 1024 * 1024; ++i) output += "line " + std::to_string(i) + " of the build\n";
  test::write_file(files / "output", output);
  FakeCargo cargo(write_bundle() + "cat '" + path_text(files / "output") + "'\n");
  BuildHarness h;
  auto result = h.run("v0.1.0");
  ASSERT_TRUE(result) << error_text(result.error());
  // Spelled as the number, so a change of OUTPUT_CHUNK_SIZE fails here.
  std::size_t largest = 0;
  for (const auto& chunk : h.chunks) largest = std::max(largest, chunk.size());
  // Equality also demands that a chunk was filled to the limit at least once, which a mere upper
  // bound would not.
  EXPECT_EQ(largest, 8192u);
  // Only the end is compared, because the header and the command line come before cargo's output.
  EXPECT_TRUE(h.log().ends_with(output));
  EXPECT_EQ(h.log(), h.sink_bytes());
}

TEST(BuildSteps, SinkWhoseReceiverIsGoneDoesNotStopTheRun) {
  FakeCargo cargo(write_bundle() + "i=0; while [ $i -lt 2000 ]; do echo \"output line $i\"; i=$((i+1)); done\n");
  BuildHarness h;
  auto receiver = std::make_shared<std::vector<std::string>>();
  // The sink holds only this weak reference, so `receiver` alone keeps the vector alive between
  // chunks.
  std::weak_ptr<std::vector<std::string>> channel = receiver;
  int dropped = 0;
  // Like the window's channel: chunks go to the receiver while it exists and are dropped after.
  const ProgressSink sink = [&](std::span<const char> chunk) {
    if (auto alive = channel.lock()) {
      alive->emplace_back(chunk.begin(), chunk.end());
      // `alive` still owns the vector at this point; it is destroyed when this block ends, and
      // from the next chunk on lock() gives null.
      receiver.reset();  // the window went away after the first chunk
    } else {
      ++dropped;
    }
  };
  auto result = update_and_build(h.data_dir, h.disc, "v0.1.0", sink, h.server.endpoints());
  ASSERT_TRUE(result) << error_text(result.error());
  // More than one dropped chunk shows that the build kept calling the sink after the receiver had
  // gone.
  EXPECT_GT(dropped, 1);
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
  // The script counts from 0 to 1999, so this is its last line: the log is complete although the
  // receiver got only the first chunk.
  EXPECT_NE(h.log().find("output line 1999\n"), std::string::npos);
}

// A shell that takes build.lock with flock(1) the way a second launcher would, says so, and dies by
// SIGKILL once `release` exists, leaving the system to free the lock.
PipedChildHandle hold_lock_in_another_process(const fs::path& lock_file, const fs::path& release) {
  ProcessCommand command;
  command.program = "/bin/sh";
  // With sh -c, the first argument after the script becomes $0, here the lock file, and the next
  // $1, the release file. Opening with >> creates the lock file if needed without emptying it. If
  // the lock is taken, flock -n fails at once and the shell exits with 3. The kill comes after the
  // loop, when no sleep that inherited descriptor 9 is left to keep the lock.
  command.args = {"-c",
                  "exec 9>>\"$0\"; flock -n 9 || exit 3; echo locked; "
                  "while [ ! -e \"$1\" ]; do sleep 0.02; done; kill -KILL $$",
                  path_text(lock_file), path_text(release)};
  command.stdin_null = true;
  auto pipe = make_output_pipe();
  EXPECT_TRUE(pipe);
  auto child = start_piped(command, std::move(*pipe));
  EXPECT_TRUE(child) << error_text(child.error());
  char buffer[64];
  // Waits for the shell's word, so the lock is really held by the time this function returns.
  auto read = read_output(**child, buffer);
  EXPECT_TRUE(read && std::string(buffer, *read) == "locked\n");
  // The caller takes over the child: it has to create the release file, or the shell loops on, and
  // then collect its exit.
  return std::move(*child);
}

TEST(BuildSteps, LockHeldByAnotherProcessRefusesTheRunAndItsDeathFreesIt) {
  FakeCargo cargo(write_bundle());
  BuildHarness h;
  // This also creates the data folder, which must exist before the shell can open build.lock in
  // it.
  test::write_file(h.data_dir / "build.log", "the other launcher's build output\n");
  auto holder = hold_lock_in_another_process(h.data_dir / "build.lock", h.root / "release");

  auto refused = h.run("v0.1.0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain, (std::vector<std::string>{"Another launcher may already be building",
                                                             "lock acquisition failed because the operation would block"}));
  // The lock is taken before the log is emptied, so a refused run cannot destroy the log of the
  // build in progress.
  EXPECT_EQ(h.log(), "the other launcher's build output\n");
  EXPECT_TRUE(h.chunks.empty());
  EXPECT_EQ(h.server.requests().size(), 0u);

  test::write_file(h.root / "release", "");
  char buffer[64];
  // Reads until the shell's end of the pipe is closed, which is reported as 0 bytes, or until an
  // error.
  while (true) {
    auto read = read_output(*holder, buffer);
    if (!read || *read == 0) break;
  }
  auto ended = wait_for_exit(*holder);
  ASSERT_TRUE(ended);
  // Confirms that the shell was killed and did not exit by itself with the lock still to be given
  // up.
  EXPECT_EQ(ended->signal, 9);

  // The file outlives its holder. What counts is the lock on it, not its existence, so the next
  // run must succeed with the file in place.
  ASSERT_TRUE(fs::exists(h.data_dir / "build.lock"));
  auto later = h.run("v0.1.0");
  ASSERT_TRUE(later) << error_text(later.error());
  EXPECT_EQ(h.record(), "0 v0.1.0\n");
}

TEST(BuildSteps, SecondRunWhileOneBuildsIsRefusedAndLeavesItsLog) {
  BuildHarness h;
  const fs::path release = h.root / "release";
  FakeCargo cargo(write_bundle() + "echo first build running\nwhile [ ! -e '" + path_text(release) +
                  "' ]; do sleep 0.02; done\necho first build done\n");
  Result<void> first;
  // `first` belongs to the builder thread until join(); it is not read before that.
  std::thread builder([&] { first = h.run("v0.1.0"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls the log for proof that cargo is running, and so that the lock is held, before the second
  // run starts. The limit of 60 seconds keeps a build that never gets there from hanging the test.
  while (h.log().find("first build running\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string log_meanwhile = h.log();
  ASSERT_NE(log_meanwhile.find("first build running\n"), std::string::npos);

  std::vector<std::string> second_chunks;
  // Called directly with a sink of its own, because h.run would share h.chunks with the builder
  // thread.
  auto second = update_and_build(
      h.data_dir, h.disc, "v0.2.0", [&](std::span<const char> c) { second_chunks.emplace_back(c.begin(), c.end()); },
      h.server.endpoints());
  // Let the first build go before checking anything about the second, so that the thread can be
  // joined whatever the checks find.
  test::write_file(release, "");
  builder.join();

  ASSERT_FALSE(second);
  EXPECT_EQ(error_text(second.error()),
            "Another launcher may already be building: lock acquisition failed because the operation would block");
  EXPECT_TRUE(second_chunks.empty());
  ASSERT_TRUE(first) << error_text(first.error());
  // What was logged before the second attempt is still the beginning of the final log, so the
  // refused run neither emptied it nor wrote into it.
  EXPECT_TRUE(h.log().starts_with(log_meanwhile));
  EXPECT_TRUE(h.log().ends_with("first build done\n"));
  EXPECT_EQ(h.record(), "0 v0.1.0\n");

  // Each build starts the log afresh, so the first run's chunks have to go before log and sink can
  // be compared.
  h.chunks.clear();
  auto third = h.run("v0.2.0");
  ASSERT_TRUE(third) << error_text(third.error());
  // The first build recorded slot 0, so this one moves on to slot 1; the refused attempt in
  // between did not use up a slot.
  EXPECT_EQ(h.record(), "1 v0.2.0\n");
  EXPECT_EQ(h.log(), h.sink_bytes());
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
