// The installation record ("installed") and starting the installed game.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/error.h"

namespace elvo {

// The installed game, as the installation record names it.
struct Installation {
  std::string revision;                   // release tag or 40-digit commit id, as stored
  std::filesystem::path game_executable;  // data_dir / slot / game_executable_name()
  bool slot = false;                      // set for slot "1"

  bool operator==(const Installation&) const = default;
};

// The game executable's file name in a slot for this build's platform
// ("elvo-windows-x86_64.exe" on Windows, "elvo-linux-x86_64" on Linux).
std::string game_executable_name();

// "elvo-{os}-{arch}{suffix}": the name template both platforms fill in.
std::string game_executable_name_for(std::string_view os, std::string_view arch, std::string_view suffix);

// The processor architecture this launcher was built for, as Rust names it ("x86_64").
std::string_view build_architecture();

// nullopt when there is no record file; errors for an unreadable or invalid record.
[[nodiscard]] Result<std::optional<Installation>> read_installation(const std::filesystem::path& data_dir);

// Starts the installed game in data_dir without waiting for it.
[[nodiscard]] Result<void> launch_game(const std::filesystem::path& data_dir);

}  // namespace elvo
