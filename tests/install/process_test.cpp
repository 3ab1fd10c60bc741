// Child processes for real, on every platform: one pipe for both streams, exit statuses, environment,
// working folder, program search, and a leftover process that holds the pipe. The child is the test
// program (support/fake_program.h) running the commands given as its arguments.
#include "install/process.h"

#include <gtest/gtest.h>

#include <array>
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
using test::write_fake_program;

ProcessCommand child(std::vector<std::string> script) { return test::test_child_command(std::move(script)); }

// The test program's commands for `script` lines, as arguments.
std::vector<std::string> lines_of(const std::string& script) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < script.size(); at = end + 1) {
    end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    if (end > at) lines.push_back(script.substr(at, end - at));
  }
  return lines;
}

TEST(PipedChild, OutputAndErrorMeetInOnePipeInTheOrderWritten) {
  auto piped = start(child({"out out1", "err err1", "out out2", "err err2"}));
  ASSERT_NE(piped, nullptr);
  EXPECT_EQ(read_all(*piped), "out1err1out2err2");
  auto status = wait_for_exit(*piped);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST(PipedChild, MegabytesOfOutputArriveWholeInBoundedReads) {
  // 3 MiB on each stream, far beyond what a pipe buffers, so the child blocks until we read.
  auto piped = start(child({"bytes out 3145728 o", "bytes err 3145728 e"}));
  ASSERT_NE(piped, nullptr);
  std::string all;
  std::array<char, 8192> buffer{};
  while (true) {
    auto n = read_output(*piped, buffer);
    ASSERT_TRUE(n.has_value());
    ASSERT_LE(*n, buffer.size());
    if (*n == 0) break;
    all.append(buffer.data(), *n);
  }
  ASSERT_EQ(all.size(), 6u * 1024 * 1024);
  EXPECT_EQ(all.find('e'), 3u * 1024 * 1024);
  EXPECT_EQ(all.find_last_of('o'), 3u * 1024 * 1024 - 1);
  EXPECT_TRUE(wait_for_exit(*piped)->success());

  // Both streams interleaved in pieces.
  auto flooded = start(child({"flood 3145728"}));
  ASSERT_NE(flooded, nullptr);
  EXPECT_EQ(read_all(*flooded).size(), 6u * 1024 * 1024);
  EXPECT_TRUE(wait_for_exit(*flooded)->success());
}

// Where only some grace must pass, a short one.
constexpr std::chrono::milliseconds SHORT_GRACE{200};

ProcessCommand with_grace(ProcessCommand command, std::chrono::milliseconds grace) {
  command.output_grace = grace;
  return command;
}

TEST(OutputGrace, IsThreeSecondsForEveryCommandThatDoesNotSayOtherwise) {
  EXPECT_EQ(OUTPUT_GRACE_AFTER_EXIT, std::chrono::milliseconds(3000));
  EXPECT_EQ(ProcessCommand{}.output_grace, std::chrono::milliseconds(3000));
  EXPECT_EQ(child({}).output_grace, std::chrono::milliseconds(3000));
}

// The child's own output stays in the pipe while the reader is busy past the grace period, and a
// process it left behind holds the pipe for days: the read still ends, with all the child wrote.
TEST(PipedChild, APipeHeldByALeftoverProcessEndsAfterTheGraceWithAllTheChildWrote) {
  TempDir dir;
  const std::string written(3000, 'o');
  auto piped = start(with_grace(child(lines_of("out " + written + "\n" + test::note_pid_command(dir / "child.pid") +
                                               test::linger_command(dir / "lingering.pid"))),
                                SHORT_GRACE));
  ASSERT_NE(piped, nullptr);
  test::wait_until_ended(dir / "child.pid");
  std::string read;
  const bool ended = test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid", [&] {
    std::array<char, 1> first{};
    auto n = read_output(*piped, first);
    ASSERT_TRUE(n.has_value());
    read.append(first.data(), *n);
    std::this_thread::sleep_for(SHORT_GRACE + std::chrono::milliseconds(500));
    read += read_all(*piped);
  });
  EXPECT_TRUE(ended) << "the read waited for the leftover process";
  EXPECT_TRUE(read == written) << read.size() << " of " << written.size() << " bytes";
  EXPECT_TRUE(wait_for_exit(*piped)->success());
}

TEST(RunAndCollect, APipeHeldByALeftoverProcessEndsAfterTheGrace) {
  TempDir dir;
  Result<CollectedOutput> collected = fail("not run");
  const bool ended = test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid", [&] {
    collected = run_and_collect(
        with_grace(child(lines_of("out out\nerr err\n" + test::linger_command(dir / "lingering.pid"))), SHORT_GRACE));
  });
  EXPECT_TRUE(ended) << "the collection waited for the leftover process";
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "out");
  EXPECT_EQ(collected->err, "err");
  EXPECT_TRUE(collected->status.success());
}

// What a leftover writes within the command's grace is read as the child's own output is; what it
// writes after that is not.
TEST(RunAndCollect, WhatALeftoverWritesWithinTheGraceIsCollected) {
  TempDir dir;
  Result<CollectedOutput> collected = fail("not run");
  const bool ended = test::finishes_within(std::chrono::seconds(60), dir / "late.pid", [&] {
    collected = run_and_collect(with_grace(child(lines_of("out early\n" +
                                                          test::late_line_command(dir / "late.pid", 200, "late") +
                                                          test::late_line_command(dir / "later.pid", 2500, "later"))),
                                           std::chrono::milliseconds(1500)));
  });
  test::end_lingering_child(dir / "later.pid");
  EXPECT_TRUE(ended) << "the collection waited for the leftover process";
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "earlylate\n");
}

TEST(RunAndCollect, KeepsTheStreamsApart) {
  auto collected = run_and_collect(child({"out to out", "err to err", "exit 3"}));
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "to out");
  EXPECT_EQ(collected->err, "to err");
  EXPECT_EQ(collected->status, (ExitStatus{3, 0}));
}

TEST(RunAndCollect, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // The error stream is filled first while nothing reads the output stream, and then the reverse.
  auto collected = run_and_collect(child({"bytes err 4194304 e", "bytes out 5242880 o", "bytes err 1048576 f"}));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, std::string(5u << 20, 'o'));
  EXPECT_EQ(collected->err, std::string(4u << 20, 'e') + std::string(1u << 20, 'f'));
  EXPECT_TRUE(collected->status.success());

  // Far more than a pipe buffers on both streams, interleaved: reading only one of them would hang.
  auto flooded = run_and_collect(child({"flood 1048576"}));
  ASSERT_TRUE(flooded.has_value());
  EXPECT_EQ(flooded->out.size(), 1048576u);
  EXPECT_EQ(flooded->err.size(), 1048576u);
}

TEST(RunAndCollect, StandardInputIsTheNullDeviceWhenAsked) {
  auto command = child({"stdin"});
  command.stdin_null = true;
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "stdin 0\n");
}

TEST(RunAndCollect, EnvironmentChangesAndWorkingFolderAreHonoured) {
  TempDir dir;
  test::ScopedEnv inherited("ELVO_PROCESS_TEST_INHERITED", "kept");
  test::ScopedEnv replaced("ELVO_PROCESS_TEST_REPLACED", "old");
  auto command = child({"env ELVO_PROCESS_TEST_INHERITED", "env ELVO_PROCESS_TEST_REPLACED",
                        "env ELVO_PROCESS_TEST_NEW", "env ELVO_PROCESS_TEST_EMPTY", "cwd"});
  command.env_set = {{"ELVO_PROCESS_TEST_REPLACED", "new"}, {"ELVO_PROCESS_TEST_NEW", "first"},
                     {"ELVO_PROCESS_TEST_NEW", "second"}, {"ELVO_PROCESS_TEST_EMPTY", ""}};
  command.working_dir = dir.path();
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "kept\nnew\nsecond\n\n" + fs::canonical(dir.path()).string() + "\n");

  // Without a working folder the child starts in ours.
  auto here = run_and_collect(child({"cwd"}));
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(here->out, fs::canonical(fs::current_path()).string() + "\n");
}

TEST(RunAndCollect, ABareNameIsSearchedInTheChildsPath) {
  TempDir dir;
  const std::string probe = test::program_name("elvo-probe");
  write_fake_program(dir / "from-child-path" / probe, "out child path\\n\n");
  write_fake_program(dir / "from-own-path" / probe, "out own path\\n\n");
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

TEST(RunAndCollect, ArgumentsArriveUnchangedWhateverTheyHold) {
  TempDir dir;
  const fs::path echo = dir / test::program_name("echo-args");
  write_fake_program(echo, "args\n");
  const std::vector<std::string> args = {"plain",      "two words",           "",         "quote\"inside",
                                         "\"q\"",      "trailing\\",          "--x",      "back\\\\slashes\\\"q",
                                         "tab\there", "C:\\Elvo (USA).iso"};
  auto collected = run_and_collect(ProcessCommand{echo.string(), args, {}, {}, true, true});
  ASSERT_TRUE(collected.has_value());
  std::string expected;
  for (const auto& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(collected->out, expected);
}

TEST(StartDetached, RunsWithoutWaitingInItsWorkingFolder) {
  TempDir dir;
  auto command = child({"pid " + (dir / "child.pid").string(), "sleep 3000", "note marker"});
  command.working_dir = dir.path();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_detached(command).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(dir / "marker"));
  for (int i = 0; i < 600 && !(fs::exists(dir / "marker") && !test::read_file(dir / "marker").empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(test::read_file(dir / "marker"), fs::canonical(dir.path()).string() + "|3");
  // The folder goes only once the child has let go of it (its working folder; under load it may still be
  // exiting well after its last write).
  test::wait_until_gone(dir / "child.pid");
}

}  // namespace
}  // namespace elvo
