#include "install/installation.h"

#include <algorithm>

#include "install/process.h"
#include "install/release.h"
#include "install/stored_files.h"
#include "install/text.h"
#include "install/wide_text.h"

namespace elvo {
namespace fs = std::filesystem;

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_commit_id(std::string_view text) { return text.size() == 40 && std::ranges::all_of(text, is_hex_digit); }

}  // namespace

std::string game_executable_name_for(std::string_view os, std::string_view arch, std::string_view suffix) {
  std::string name = "elvo-";
  name.append(os).append("-").append(arch).append(suffix);
  return name;
}

// CMake fills in the platform's parts (ELVO_GAME_OS, ELVO_GAME_SUFFIX), as it picks the platform files.
std::string game_executable_name() {
  return game_executable_name_for(ELVO_GAME_OS, build_architecture(), ELVO_GAME_SUFFIX);
}

std::string_view build_architecture() {
  // Architecture, not platform: the one place that asks the compiler what it targets.
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#else
#error "unknown target architecture"
#endif
}

Result<std::optional<Installation>> read_installation(const fs::path& data_dir) {
  const fs::path record_file = data_dir / "installed";
  auto text = read_optional_text(record_file);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::nullopt;

  // Only trailing white space is forgiven; a blank in front makes the slot part wrong.
  const std::string_view record = trim_trailing_white_space(**text);
  const auto blank = record.find(' ');
  const std::string_view slot = blank == std::string_view::npos ? record : record.substr(0, blank);
  if (blank == std::string_view::npos || (slot != "0" && slot != "1")) {
    return fail("Invalid installation record: " + path_to_utf8(record_file));
  }
  const std::string_view revision = record.substr(blank + 1);
  if (!is_release_tag(revision) && !is_commit_id(revision)) return fail("Invalid installed revision");

  return Installation{std::string(revision), data_dir / std::string(slot) / game_executable_name(), slot == "1"};
}

Result<void> launch_game(const std::filesystem::path& data_dir) {
  auto installation = read_installation(data_dir);
  if (!installation) return fail(installation.error());
  if (!*installation) return fail("No built game yet");

  // A full path, so no search; the game runs in the data directory with everything else inherited.
  ProcessCommand command;
  command.program = path_to_utf8((*installation)->game_executable);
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
