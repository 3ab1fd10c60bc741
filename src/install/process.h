// Starting child processes: the one platform seam for toolchain checks, the build and the game.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "install/error.h"
#include "install/exit_status.h"

namespace elvo {

// How long a child's output is still read after the child itself has exited, unless its command says
// otherwise. A background process it left behind may hold the pipe open for ever; what that writes
// after the grace is not read. The launcher kills nothing, but it closes its read end then, so such a
// process's next write fails: on POSIX it dies of SIGPIPE there (children start with that signal at its
// default) unless it has set the signal aside; on Windows the write fails with ERROR_NO_DATA and the
// process goes on.
inline constexpr std::chrono::milliseconds OUTPUT_GRACE_AFTER_EXIT{3000};

struct ProcessCommand {
  // A bare name is searched for in the child's PATH (see find_program); anything with a folder part
  // is used as it is, a relative one counting from the launcher's current folder.
  std::string program;
  std::vector<std::string> args;
  // Variables set in the child on top of the inherited environment, in order (a later one wins).
  std::vector<std::pair<std::string, std::string>> env_set;
  std::optional<std::filesystem::path> working_dir;  // inherited when absent
  bool stdin_null = false;                           // stdin from the null device instead of inherited
  bool no_window = false;                            // CREATE_NO_WINDOW on Windows; nothing on Linux
  std::chrono::milliseconds output_grace = OUTPUT_GRACE_AFTER_EXIT;  // see there

  bool operator==(const ProcessCommand&) const = default;
};

// The start error for a bare program name that no search folder holds.
inline constexpr const char* PROGRAM_NOT_FOUND_TEXT = "program not found";

// What a command printed, each stream whole, and how it ended.
struct CollectedOutput {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Runs to the end, collecting standard output and error separately (both drained together, so a
// child filling either pipe never stalls). Reading ends at the pipes' end or the command's output grace
// after the child's exit, whichever is first. Errors when it cannot start ("program not found" or the
// system error), or when reading or waiting fails (the system error).
[[nodiscard]] Result<CollectedOutput> run_and_collect(const ProcessCommand& command);

// Starts the command with standard output and error inherited and forgets it: no wait, no handle
// kept, nothing left to reap. The error is the start error ("program not found" or the system error).
[[nodiscard]] Result<void> start_detached(const ProcessCommand& command);

// One anonymous pipe whose write end (and a duplicate of it) become the child's output and error.
struct OutputPipe;
struct PipeDeleter { void operator()(OutputPipe*) const; };
using OutputPipeHandle = std::unique_ptr<OutputPipe, PipeDeleter>;

// The pipe and the duplicate of its write end; the system error on failure.
[[nodiscard]] Result<OutputPipeHandle> make_output_pipe();

// A started child whose output and error both feed one pipe.
struct PipedChild;
// Destroying an unwaited child closes the read end and waits for it, so no zombie stays behind.
struct ChildDeleter { void operator()(PipedChild*) const; };
using PipedChildHandle = std::unique_ptr<PipedChild, ChildDeleter>;

// Starts `command` writing into `pipe`; closes the launcher's copies of the write ends right after.
// The error is the start error ("program not found" or the system error).
[[nodiscard]] Result<PipedChildHandle> start_piped(const ProcessCommand& command, OutputPipeHandle pipe);

// Reads what the child wrote; 0 at the end of the pipe, or once the command's output grace has passed since
// the child's exit and what the pipe held at that moment has been read (so all the child wrote itself
// is read). An interrupted read is retried.
[[nodiscard]] Result<std::size_t> read_output(PipedChild& child, std::span<char> buffer);

// Closes the read end (no-op when closed) and waits for the child's exit. Only the first call waits;
// a later one returns the same status.
[[nodiscard]] Result<ExitStatus> wait_for_exit(PipedChild& child);

// The executable `program` (a bare name) resolves to, searching `search_path` in order as the platform
// does (Linux: entries in order, empty ones skipped, no suffix, first executable regular file; a
// relative entry counts from the launcher's current folder).
std::optional<std::filesystem::path> find_program(const std::string& program, const std::string& search_path);

}  // namespace elvo
