#include "install/installation.h"
#include "install/process.h"

namespace elvo {

Result<void> launch_game(const std::filesystem::path& data_dir) {
  auto installation = read_installation(data_dir);
  if (!installation) return fail(installation.error());
  if (!*installation) return fail("No built game yet");

  // A full path, so no search; the game runs in the data directory with everything else inherited.
  ProcessCommand command;
  command.program = (*installation)->game_executable.string();
  command.working_dir = data_dir;
  auto started = start_detached(command);
  if (!started) {
    // The system error belongs to this one message rather than standing beneath it as a cause.
    Error error = make_error("Cannot open " + command.program + ": " + error_text(started.error()));
    error.os_code = started.error().os_code;
    return fail(std::move(error));
  }
  return {};
}

}  // namespace elvo
