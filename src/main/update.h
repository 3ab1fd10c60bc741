// Message handling: the only writer of the launcher state after start-up.
#pragma once

#include <filesystem>

#include "main/follow_up.h"
#include "main/services.h"
#include "main/state.h"

namespace elvo {

// The disc image dialog: its title and its one file-type filter.
inline constexpr std::string_view ISO_DIALOG_TITLE = "Select your Elvo (USA) disc";
inline constexpr std::string_view ISO_FILTER_NAME = "Disc image";
inline constexpr std::string_view ISO_FILTER_PATTERN = "*.iso";

// Handles one message; every failure ends as a text in the state, never as an error.
FollowUp update(LauncherState& state, Message message, const Services& services);

// data_dir / "build.log" as text in the system's usual form.
std::string build_log_text(const std::filesystem::path& data_dir);

}  // namespace elvo
