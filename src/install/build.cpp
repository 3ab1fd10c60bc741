#include "install/build.h"

#include <optional>

#include "install/build_output.h"
#include "install/command_line.h"
#include "install/file_ops.h"
#include "install/folder_ops.h"
#include "install/installation.h"
#include "install/process.h"
#include "install/source_release.h"
#include "install/stored_files.h"
#include "install/temp_entry.h"
#include "install/toolchain.h"
#include "install/wide_text.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;

// Writes one log line in full, then hands the same bytes to the sink.
[[nodiscard]] Result<void> log_line(OpenFile& log, const ProgressSink& sink, const std::string& line) {
  if (Result<void> written = write_all(log, line); !written) return written;
  sink(std::span<const char>(line));
  return {};
}

struct Paths {
  fs::path data_dir;
  fs::path disc;      // absolute
  fs::path slot_dir;  // the new slot folder
};

// Downloading into `temp`, the cargo process and its output (the steps between the temporary folder and
// its removal). Success means cargo exited with 0 and its output reached the log.
[[nodiscard]] Result<void> download_and_bundle(const Paths& paths, const fs::path& temp, const std::string& tag, OpenFile& log,
                                 const ProgressSink& sink, const Endpoints& endpoints,
                                 std::chrono::milliseconds output_grace) {
  Result<fs::path> source_root = fetch_source_release(tag, temp, endpoints);
  if (!source_root) return fail(source_root.error());

  ProcessCommand command = tool_command("cargo");
  const std::string program = command.program;
  command.args = {"bundle", "--iso", path_to_utf8(paths.disc), "--out", path_to_utf8(paths.slot_dir)};
  command.working_dir = *source_root;
  command.env_set.emplace_back("CARGO_TARGET_DIR", path_to_utf8(*source_root / "target"));
  command.output_grace = output_grace;
  if (Result<void> logged = log_line(log, sink, "+ " + command_line_text(command) + "\n"); !logged) return logged;

  // A bundle left in this slot by an older build must not pass for this build's.
  if (Result<void> removed = remove_entry(paths.slot_dir / game_executable_name()); !removed) return removed;

  Result<OutputPipeHandle> pipe = make_output_pipe();
  if (!pipe) return fail(pipe.error());
  Result<PipedChildHandle> child = start_piped(command, std::move(*pipe));
  if (!child) return fail(wrap("Cannot start " + program, child.error()));

  std::optional<Error> stream_error = stream_build_output(**child, log, sink);
  // The build is never killed: even after a read failure we wait for it to end.
  Result<ExitStatus> status = wait_for_exit(**child);
  if (!status) return fail(status.error());
  if (stream_error) return fail(wrap("Streaming build output to build.log", std::move(*stream_error)));
  if (!status->success()) return fail(program + " failed (" + exit_status_text(*status) + ")");
  return {};
}

// Everything that happens while the build lock is held; the log is closed when this returns.
[[nodiscard]] Result<void> build_locked(const Paths& given, const std::string& tag, const ProgressSink& sink,
                          const Endpoints& endpoints, std::chrono::milliseconds output_grace) {
  Result<OpenFileHandle> log = open_file(given.data_dir / "build.log", OpenMode::Truncate);
  if (!log) return fail(log.error());

  Result<std::optional<Installation>> installed = read_installation(given.data_dir);
  if (!installed) return fail(installed.error());
  const bool active_is_zero = installed->has_value() && !(*installed)->slot;
  const std::string slot = active_is_zero ? "1" : "0";
  Paths paths = given;
  paths.slot_dir = given.data_dir / slot;

  if (Result<void> logged = log_line(**log, sink, "Building source release " + tag + "\n"); !logged) return logged;

  Result<fs::path> temp = create_temp_folder(given.data_dir);
  if (!temp) return fail(temp.error());
  Result<void> built = download_and_bundle(paths, *temp, tag, **log, sink, endpoints, output_grace);
  ignore_failure(remove_tree(*temp));  // a leftover temporary folder harms nothing
  if (!built) return built;

  if (!entry_exists(paths.slot_dir / game_executable_name()))
    return fail("No game bundle found in " + path_to_utf8(paths.slot_dir));
  return write_file_atomically(given.data_dir, "installed", slot + " " + tag + "\n");
}

}  // namespace

Result<void> update_and_build(const fs::path& given_data_dir, const fs::path& disc_path, const std::string& tag,
                              const ProgressSink& sink, const Endpoints& endpoints,
                              std::chrono::milliseconds output_grace) {
  if (disc_path.empty()) return fail("cannot make an empty path absolute");
  Result<fs::path> absolute_disc = absolute_path(disc_path);
  if (!absolute_disc) return fail(absolute_disc.error());
  const fs::path disc = absolute_disc->lexically_normal();
  if (!is_regular_file_at(disc)) return fail("Disc image not found: " + path_to_utf8(disc));

  // cargo runs in the source root, so the slot folder it is told to write into must not be relative.
  Result<fs::path> absolute_data_dir = absolute_path(given_data_dir);
  if (!absolute_data_dir) return fail(absolute_data_dir.error());
  const fs::path& data_dir = *absolute_data_dir;
  if (Result<void> made = create_folders(data_dir); !made) return made;
  Result<OpenFileHandle> lock = open_lock_file(data_dir / "build.lock");
  if (!lock) return fail(lock.error());
  Error lock_error;
  switch (try_lock(**lock, &lock_error)) {
    case LockOutcome::Locked: break;
    case LockOutcome::WouldBlock:
      return fail(wrap("Another launcher may already be building",
                       make_error("lock acquisition failed because the operation would block")));
    case LockOutcome::Failed:
      return fail(wrap("Another launcher may already be building",
                       make_error("lock acquisition failed due to I/O error")));
  }

  Result<void> result = build_locked(Paths{data_dir, disc, {}}, tag, sink, endpoints, output_grace);
  if (Result<void> released = unlock(**lock); !released) {
    result = fail(wrap("Releasing launcher build lock", released.error()));
  }
  return result;
}

}  // namespace elvo
