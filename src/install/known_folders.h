// The user's folders the launcher needs, from the platform.
#pragma once

#include <filesystem>
#include <optional>

namespace elvo {

// Windows FOLDERID_LocalAppData; Linux $XDG_DATA_HOME (when absolute), else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();

// Windows FOLDERID_Profile; Linux $HOME, else the password database entry.
std::optional<std::filesystem::path> profile_folder();

}  // namespace elvo
