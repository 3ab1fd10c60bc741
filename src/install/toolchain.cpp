#include "install/toolchain.h"

#include <filesystem>
#include <optional>

#include "install/environment.h"
#include "install/known_folders.h"
#include "install/text.h"

namespace elvo {
namespace {

// Where the toolchain installer puts cargo and rustc: $CARGO_HOME/bin (set, even empty), else the
// profile's .cargo/bin.
std::optional<std::filesystem::path> toolchain_program_folder() {
  if (auto cargo_home = environment_variable("CARGO_HOME")) return std::filesystem::path(*cargo_home) / "bin";
  if (auto profile = profile_folder()) return *profile / ".cargo" / "bin";
  return std::nullopt;
}

}  // namespace

ProcessCommand tool_command(std::string_view program) {
  ProcessCommand command;
  command.program = std::string(program);

  // An unset PATH still yields one (empty) entry, so the folder is appended after a separator.
  std::vector<std::string> entries = split_search_path(environment_variable("PATH").value_or(""));
  if (auto folder = toolchain_program_folder()) entries.push_back(folder->string());
  // The folder goes last, so a toolchain the user put on PATH keeps precedence. When the list
  // cannot be written back, PATH stays as inherited.
  if (auto joined = join_search_path(entries)) command.env_set.emplace_back("PATH", *joined);

  command.stdin_null = true;
  command.no_window = true;
  return command;
}

Result<std::string> tool_version(std::string_view program, std::chrono::milliseconds output_grace) {
  ProcessCommand command = tool_command(program);
  command.args.emplace_back("--version");
  command.output_grace = output_grace;
  auto collected = run_and_collect(command);
  if (!collected) return fail(wrap("Cannot run " + std::string(program), collected.error()));
  if (!collected->status.success()) {
    const std::string err = decode_utf8_lossy(collected->err);
    return fail(std::string(program) + ": " + std::string(trim_white_space(err)) + " (" +
                exit_status_text(collected->status) + ")");
  }
  if (!is_valid_utf8(collected->out)) return fail("stream did not contain valid UTF-8");
  return std::string(trim_white_space(collected->out));
}

std::vector<std::string> missing_tools() {
  std::vector<std::string> missing;
  // Both are always tried; only the names of the failures matter to the window.
  for (const char* program : {"cargo", "rustc"})
    if (!tool_version(program)) missing.emplace_back(program);
  return missing;
}

}  // namespace elvo
