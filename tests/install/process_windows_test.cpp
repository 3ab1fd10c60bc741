// Child processes on Windows: one pipe for both streams, the search order with ".exe", exit codes,
// the null device as input, and only the intended handles inherited.
#include "install/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>

#include "install/file_ops.h"
#include "support/lingering_child.h"
#include "support/piped_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::read_all;
using test::start;
using test::TempDir;

ProcessCommand child(std::vector<std::string> script) {
  return ProcessCommand{test::test_child_program().string(), std::move(script), {}, {}, false, true};
}

TEST(PipedChildWindows, OutputAndErrorMeetInOnePipeInTheOrderWritten) {
  auto piped = start(child({"out out1", "err err1", "out out2", "err err2"}));
  ASSERT_NE(piped, nullptr);
  EXPECT_EQ(read_all(*piped), "out1err1out2err2");
  EXPECT_TRUE(wait_for_exit(*piped)->success());
}

TEST(PipedChildWindows, MegabytesOfOutputArriveWholeInBoundedReads) {
  auto piped = start(child({"flood 3145728"}));
  ASSERT_NE(piped, nullptr);
  EXPECT_EQ(read_all(*piped).size(), 6u * 1024 * 1024);
  EXPECT_TRUE(wait_for_exit(*piped)->success());
}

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

// The child's own output stays in the pipe while the reader is busy past the grace period, and a
// process it left behind holds the pipe for days: the read still ends, with all the child wrote.
TEST(PipedChildWindows, APipeHeldByALeftoverProcessEndsAfterTheGraceWithAllTheChildWrote) {
  TempDir dir;
  const std::string written(3000, 'o');
  auto piped = start(child(lines_of("out " + written + "\n" + test::note_own_pid(dir / "child.pid") +
                                    test::leave_lingering_child(dir / "lingering.pid"))));
  ASSERT_NE(piped, nullptr);
  test::wait_until_ended(dir / "child.pid");
  std::string read;
  const bool ended = test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid", [&] {
    std::array<char, 1> first{};
    auto n = read_output(*piped, first);
    ASSERT_TRUE(n.has_value());
    read.append(first.data(), *n);
    Sleep(static_cast<DWORD>(OUTPUT_GRACE_AFTER_EXIT.count()) + 500);
    read += read_all(*piped);
  });
  EXPECT_TRUE(ended) << "the read waited for the leftover process";
  EXPECT_TRUE(read == written) << read.size() << " of " << written.size() << " bytes";
  EXPECT_TRUE(wait_for_exit(*piped)->success());
}

TEST(RunAndCollectWindows, APipeHeldByALeftoverProcessEndsAfterTheGrace) {
  TempDir dir;
  Result<CollectedOutput> collected = fail("not run");
  const bool ended = test::finishes_within(std::chrono::seconds(60), dir / "lingering.pid", [&] {
    collected = run_and_collect(child(lines_of("out out\nerr err\n" + test::leave_lingering_child(dir / "lingering.pid"))));
  });
  EXPECT_TRUE(ended) << "the collection waited for the leftover process";
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "out");
  EXPECT_EQ(collected->err, "err");
  EXPECT_TRUE(collected->status.success());
}

TEST(PipedChildWindows, ExitCodesKeepAll32BitsAndShowBit31InHex) {
  struct Case {
    const char* code;
    std::uint32_t value;
    const char* text;
  };
  const Case cases[] = {{"0", 0, "exit code: 0"},
                        {"101", 101, "exit code: 101"},
                        {"0xC0000005", 0xC0000005u, "exit code: 0xc0000005"},
                        {"0x80000000", 0x80000000u, "exit code: 0x80000000"}};
  for (const auto& c : cases) {
    auto piped = start(child({std::string("exit ") + c.code}));
    ASSERT_NE(piped, nullptr);
    read_all(*piped);
    auto status = wait_for_exit(*piped);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{c.value, 0}));
    EXPECT_EQ(exit_status_text(*status), c.text);
    // A second wait returns the same status without waiting again.
    EXPECT_EQ(wait_for_exit(*piped), status);
  }
}

TEST(PipedChildWindows, StartErrorsAreProgramNotFoundOrTheSystemError) {
  TempDir dir;
  test::ScopedEnv path("PATH", dir.path().string());
  auto bare = start_piped(ProcessCommand{"no-such-tool", {}, {}, {}, true, true}, *make_output_pipe());
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(error_text(bare.error()), "program not found");

  auto full = start_piped(ProcessCommand{(dir / "missing.exe").string(), {}, {}, {}, false, false},
                          *make_output_pipe());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().os_code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(error_text(full.error()), error_text(os_error(ERROR_FILE_NOT_FOUND)));
}

TEST(RunAndCollectWindows, KeepsTheStreamsApartAndDrainsBoth) {
  auto collected = run_and_collect(child({"out to out", "err to err", "exit 3"}));
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "to out");
  EXPECT_EQ(collected->err, "to err");
  EXPECT_EQ(collected->status, (ExitStatus{3, 0}));

  // Far more than a pipe buffers on both streams: reading only one of them would hang.
  auto flooded = run_and_collect(child({"flood 1048576"}));
  ASSERT_TRUE(flooded.has_value());
  EXPECT_EQ(flooded->out.size(), 1048576u);
  EXPECT_EQ(flooded->err.size(), 1048576u);
}

TEST(RunAndCollectWindows, StandardInputIsTheNullDeviceWhenAsked) {
  auto command = child({"stdin"});
  command.stdin_null = true;
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "stdin 0\n");
}

TEST(RunAndCollectWindows, EnvironmentChangesAndWorkingFolderAreHonoured) {
  TempDir dir;
  test::ScopedEnv inherited("ELVO_PROCESS_TEST_INHERITED", "kept");
  test::ScopedEnv replaced("ELVO_PROCESS_TEST_REPLACED", "old");
  auto command = child({"env ELVO_PROCESS_TEST_INHERITED", "env ELVO_PROCESS_TEST_REPLACED",
                        "env ELVO_PROCESS_TEST_NEW", "env ELVO_PROCESS_TEST_EMPTY", "cwd"});
  // Windows names ignore case: the lower-case setting replaces the inherited variable.
  command.env_set = {{"elvo_process_test_replaced", "new"}, {"ELVO_PROCESS_TEST_NEW", "first"},
                     {"ELVO_PROCESS_TEST_NEW", "second"}, {"ELVO_PROCESS_TEST_EMPTY", ""}};
  command.working_dir = dir.path();
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "kept\nnew\nsecond\n\n" + fs::canonical(dir.path()).string() + "\n");
}

TEST(RunAndCollectWindows, ArgumentsArriveUnchangedWhateverTheyHold) {
  TempDir dir;
  test::install_test_child(dir / "echo-args.exe", "args\n");
  const std::vector<std::string> args = {"plain",       "two words", "",          "quote\"inside",
                                         "trailing\\", "back\\\\slashes\\\"q", "tab\there", "C:\\Elvo (USA).iso"};
  auto collected = run_and_collect(ProcessCommand{(dir / "echo-args.exe").string(), args, {}, {}, true, true});
  ASSERT_TRUE(collected.has_value());
  std::string expected;
  for (const auto& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(collected->out, expected);
}

TEST(FindProgramWindows, AppendsExeAndTakesTheFirstFileInPathOrder) {
  TempDir dir;
  test::install_test_child(dir / "first" / "tool.exe", "out first\n");
  test::install_test_child(dir / "second" / "tool.exe", "out second\n");
  fs::create_directories(dir / "folder-named" / "tool.exe");  // a folder never counts
  const std::string path = (dir / "folder-named").string() + ";;" + (dir / "first").string() + ";" +
                           (dir / "second").string();
  EXPECT_EQ(find_program("tool", path), dir / "first" / "tool.exe");
  EXPECT_EQ(find_program("tool.exe", path), dir / "first" / "tool.exe");
  EXPECT_EQ(find_program("absent", path), std::nullopt);
}

TEST(FindProgramWindows, AQuotedEntryMayHoldASemicolon) {
  TempDir dir;
  test::install_test_child(dir / "odd;name" / "tool.exe", "out quoted\n");
  const std::string quoted = "\"" + (dir / "odd;name").string() + "\"";
  EXPECT_EQ(find_program("tool", quoted), dir / "odd;name" / "tool.exe");
  // Unquoted, the ";" splits the entry and neither half exists.
  EXPECT_EQ(find_program("tool", (dir / "odd;name").string()), std::nullopt);

  auto collected = run_and_collect(ProcessCommand{"tool", {}, {{"PATH", quoted}}, {}, true, true});
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "quoted");
}

TEST(RunAndCollectWindows, ABareNameIsSearchedInTheChildsPathThenBesideTheLauncherThenTheSystem) {
  TempDir dir;
  test::install_test_child(dir / "child-path" / "elvo-test-child.exe", "out from the child's PATH\n");
  test::install_test_child(dir / "own-path" / "only-own.exe", "out from the launcher's PATH\n");
  test::ScopedEnv own_path("PATH", (dir / "own-path").string());

  auto from_child_path = run_and_collect(
      ProcessCommand{"elvo-test-child", {}, {{"PATH", (dir / "child-path").string()}}, {}, true, true});
  ASSERT_TRUE(from_child_path.has_value());
  EXPECT_EQ(from_child_path->out, "from the child's PATH");

  // Not on the child's PATH: the copy beside the test executable runs, with its arguments as script.
  auto beside = run_and_collect(ProcessCommand{"elvo-test-child", {"out beside the launcher"},
                                               {{"PATH", (dir / "nothing").string()}}, {}, true, true});
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->out, "beside the launcher");

  // The system folder holds the system's own programs.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_TRUE(fs::exists(fs::path(system) / "cmd.exe"));
  auto from_system = run_and_collect(ProcessCommand{"cmd", {"/c", "exit 7"}, {{"PATH", ""}}, {}, true, true});
  ASSERT_TRUE(from_system.has_value()) << error_text(from_system.error());
  EXPECT_EQ(from_system->status.code, 7u);

  // Last comes the launcher's own PATH.
  auto from_own = run_and_collect(ProcessCommand{"only-own", {}, {{"PATH", ""}}, {}, true, true});
  ASSERT_TRUE(from_own.has_value()) << error_text(from_own.error());
  EXPECT_EQ(from_own->out, "from the launcher's PATH");
}

TEST(StartDetachedWindows, RunsWithoutWaitingInItsWorkingFolder) {
  TempDir dir;
  auto command = child({"sleep 3000", "touch marker"});
  command.working_dir = dir.path();
  const auto before = GetTickCount64();
  ASSERT_TRUE(start_detached(command).has_value());
  EXPECT_LT(GetTickCount64() - before, 2000u);
  EXPECT_FALSE(fs::exists(dir / "marker"));
  for (int i = 0; i < 600 && !fs::exists(dir / "marker"); ++i) Sleep(25);
  EXPECT_TRUE(fs::exists(dir / "marker"));
  Sleep(100);  // let it close the file before the folder goes
}

TEST(ProcessWindows, OnlyTheStandardHandlesAreInherited) {
  TempDir dir;
  // An inheritable handle holding the build lock: a child that inherited it would keep the lock alive.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring lock_path = (dir / "build.lock").wstring();
  HANDLE held = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  OVERLAPPED from_start{};
  ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start));
  auto piped = start(child({"sleep 1500"}));
  ASSERT_NE(piped, nullptr);
  CloseHandle(held);

  auto lock = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(try_lock(**lock), LockOutcome::Locked);
  EXPECT_TRUE(unlock(**lock).has_value());
  EXPECT_TRUE(wait_for_exit(*piped)->success());
}

}  // namespace
}  // namespace elvo
