// Child processes on Windows: 32-bit exit codes, the search order with ".exe" and quoted PATH entries,
// names that ignore case, and only the intended handles inherited.
#include "install/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "install/file_ops.h"
#include "support/fake_program.h"
#include "support/lingering_child.h"
#include "support/piped_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for_file.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::read_all;
using test::start;
using test::TempDir;

// Runs the test child program, or copies of it placed in temporary folders, and checks exit codes,
// program search, environment and handle inheritance as Windows defines them. Script lines go
// through child into a command; piped tests read the output to its end before they wait for the
// status. The search tests tell the folders apart by what each copy prints, and set the child's
// PATH in the command but the launcher's with ScopedEnv, because the two are searched at different
// points.
ProcessCommand child(std::vector<std::string> script) { return test::test_child_command(std::move(script)); }

TEST(PipedChildWindows, ExitCodesKeepAll32BitsAndShowBit31InHex) {
  struct Case {
    const char* code;
    std::uint32_t value;
    const char* text;
  };
  // Decimal is used until bit 31 is set: 101 prints as it is, while 0x80000000, the smallest value
  // with that bit, prints in hex. A signed 32-bit type would turn the last two negative.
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
    // The signal field stays 0 even for a code that stands for a crash.
    EXPECT_EQ(*status, (ExitStatus{c.value, 0}));
    EXPECT_EQ(exit_status_text(*status), c.text);
    // A second wait returns the same status without waiting again.
    EXPECT_EQ(wait_for_exit(*piped), status);
  }
}

// After the grace the read end is closed: a leftover's next write fails there, and it goes on.
TEST(PipedChildWindows, ALeftoverThatWritesAfterTheGraceGoesOnWhenTheWriteFails) {
  TempDir dir;
  std::string late = test::late_line_command(dir / "late.pid", 1000, "too-late");
  // Cuts the newline that ends the helper's text, since the command is passed here as one list
  // item.
  late.pop_back();
  ProcessCommand command = child({"out early\\n", late});
  // The read gives up 100 ms after the child's exit, well before the leftover's write at 1000 ms,
  // so "too-late" is not read.
  command.output_grace = std::chrono::milliseconds(100);
  auto piped = start(command);
  ASSERT_NE(piped, nullptr);
  EXPECT_EQ(read_all(*piped), "early\n");
  EXPECT_TRUE(wait_for_exit(*piped)->success());
  // The leftover makes this file after its write, so its appearance shows that the failed write
  // did not end it.
  EXPECT_TRUE(test::appears(dir / "late.pid.went-on"));
  // The leftover is still running and is found through its pid file, so it has to be ended while
  // the folder exists.
  test::end_lingering_child(dir / "late.pid");
}

TEST(PipedChildWindows, StartErrorsAreProgramNotFoundOrTheSystemError) {
  TempDir dir;
  // The launcher's PATH is an empty folder, which keeps the machine's own tools out of the search.
  test::ScopedEnv path("PATH", dir.path().string());
  auto bare = start_piped(ProcessCommand{"no-such-tool", {}, {}, {}, true, true}, *make_output_pipe());
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(error_text(bare.error()), "program not found");

  // A full path skips the search, so the caller gets the system's error number and not "program
  // not found".
  auto full = start_piped(ProcessCommand{(dir / "missing.exe").string(), {}, {}, {}, false, false},
                          *make_output_pipe());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().os_code, ERROR_FILE_NOT_FOUND);
  // The message depends on the system's language, so it is compared with the text made from the
  // same number.
  EXPECT_EQ(error_text(full.error()), error_text(os_error(ERROR_FILE_NOT_FOUND)));
}

TEST(RunAndCollectWindows, EnvironmentNamesIgnoreCase) {
  test::ScopedEnv replaced("ELVO_PROCESS_TEST_REPLACED", "old");
  auto command = child({"env ELVO_PROCESS_TEST_REPLACED"});
  // The lower-case setting replaces the inherited variable.
  command.env_set = {{"elvo_process_test_replaced", "new"}};
  // The child asks for the upper-case name. If both spellings reached it, it could still read
  // "old".
  auto collected = run_and_collect(command);
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->out, "new\n");
}

TEST(FindProgramWindows, AppendsExeAndTakesTheFirstFileInPathOrder) {
  TempDir dir;
  test::write_fake_program(dir / "first" / "tool.exe", "out first\n");
  test::write_fake_program(dir / "second" / "tool.exe", "out second\n");
  fs::create_directories(dir / "folder-named" / "tool.exe");  // a folder never counts
  // The folder named tool.exe comes first and an empty entry second; both must be passed over
  // without ending the search.
  const std::string path = (dir / "folder-named").string() + ";;" + (dir / "first").string() + ";" +
                           (dir / "second").string();
  EXPECT_EQ(find_program("tool", path), dir / "first" / "tool.exe");
  // A name that already ends in ".exe" does not get a second one.
  EXPECT_EQ(find_program("tool.exe", path), dir / "first" / "tool.exe");
  EXPECT_EQ(find_program("absent", path), std::nullopt);
}

TEST(FindProgramWindows, AQuotedEntryMayHoldASemicolon) {
  TempDir dir;
  test::write_fake_program(dir / "odd;name" / "tool.exe", "out quoted\n");
  // The quotes belong to the PATH syntax, not to the folder's name, so the result has to come back
  // without them.
  const std::string quoted = "\"" + (dir / "odd;name").string() + "\"";
  EXPECT_EQ(find_program("tool", quoted), dir / "odd;name" / "tool.exe");
  // Unquoted, the ";" splits the entry and neither half exists.
  EXPECT_EQ(find_program("tool", (dir / "odd;name").string()), std::nullopt);

  // The same entry has to work when it reaches the search through the child's environment.
  auto collected = run_and_collect(ProcessCommand{"tool", {}, {{"PATH", quoted}}, {}, true, true});
  ASSERT_TRUE(collected.has_value()) << error_text(collected.error());
  EXPECT_EQ(collected->out, "quoted");
}

TEST(RunAndCollectWindows, ABareNameIsSearchedInTheChildsPathThenBesideTheLauncherThenTheSystem) {
  TempDir dir;
  // A program of this name also lies beside the test executable, so the text it prints shows which
  // of the two ran.
  test::write_fake_program(dir / "child-path" / "elvo-test-child.exe", "out from the child's PATH\n");
  test::write_fake_program(dir / "own-path" / "only-own.exe", "out from the launcher's PATH\n");
  // This folder holds just only-own.exe, so it can answer none of the searches before the last
  // one.
  test::ScopedEnv own_path("PATH", (dir / "own-path").string());

  // The copy on the child's PATH wins over the one beside the launcher.
  auto from_child_path = run_and_collect(
      ProcessCommand{"elvo-test-child", {}, {{"PATH", (dir / "child-path").string()}}, {}, true, true});
  ASSERT_TRUE(from_child_path.has_value()) << error_text(from_child_path.error());
  EXPECT_EQ(from_child_path->out, "from the child's PATH");

  // Not on the child's PATH: the copy beside the test executable runs, with its arguments as script.
  auto beside = run_and_collect(ProcessCommand{"elvo-test-child", {"out beside the launcher"},
                                               {{"PATH", (dir / "nothing").string()}}, {}, true, true});
  ASSERT_TRUE(beside.has_value()) << error_text(beside.error());
  EXPECT_EQ(beside->out, "beside the launcher");

  // The system folder holds the system's own programs.
  wchar_t system[MAX_PATH];
  // The system folder is asked for, since Windows need not be installed on a fixed drive or path.
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_TRUE(fs::exists(fs::path(system) / "cmd.exe"));
  // Exit code 7 shows that cmd really ran and got its arguments.
  auto from_system = run_and_collect(ProcessCommand{"cmd", {"/c", "exit 7"}, {{"PATH", ""}}, {}, true, true});
  ASSERT_TRUE(from_system.has_value()) << error_text(from_system.error());
  EXPECT_EQ(from_system->status.code, 7u);

  // Last comes the launcher's own PATH.
  auto from_own = run_and_collect(ProcessCommand{"only-own", {}, {{"PATH", ""}}, {}, true, true});
  ASSERT_TRUE(from_own.has_value()) << error_text(from_own.error());
  EXPECT_EQ(from_own->out, "from the launcher's PATH");
}

TEST(ProcessWindows, OnlyTheStandardHandlesAreInherited) {
  TempDir dir;
  // An inheritable handle holding the build lock: a child that inherited it would keep the lock alive.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring lock_path = (dir / "build.lock").wstring();
  // Sharing for reading and writing lets the file be opened a second time below while this handle
  // is open. What keeps others out is the lock, not the open mode.
  HANDLE held = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  OVERLAPPED from_start{};
  // The zero offset and the largest length in both halves cover the whole file, so a lock on
  // whatever range overlaps it.
  ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start));
  // The child has to start while the handle is open and locked, or there would be nothing to
  // inherit. Its 1500 ms sleep keeps it alive during the lock attempt.
  auto piped = start(child({"sleep 1500"}));
  ASSERT_NE(piped, nullptr);
  // Closing our handle releases the lock only if no copy of it is open elsewhere, as an inherited
  // one in the child would be.
  CloseHandle(held);

  auto lock = open_lock_file(dir / "build.lock");
  ASSERT_TRUE(lock.has_value());
  // Must succeed while the child still sleeps; after its exit an inherited handle would be closed
  // too and prove nothing.
  EXPECT_EQ(try_lock(**lock), LockOutcome::Locked);
  EXPECT_TRUE(unlock(**lock).has_value());
  EXPECT_TRUE(wait_for_exit(*piped)->success());
}

}  // namespace
}  // namespace elvo
