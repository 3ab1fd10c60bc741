// The small text files of the launcher data directory, and the disc image path chosen at start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/error.h"

namespace elvo {

// The whole file as UTF-8 text; nullopt when it or a folder on its way does not exist;
// otherwise "Cannot read {path}" over the cause.
[[nodiscard]] Result<std::optional<std::string>> read_optional_text(const std::filesystem::path& file);

// Replaces folder/name with `content` so readers see the old or the new bytes, never a mix.
// Creates the folder and its parents. The data is on disk before the rename.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view content);

// The disc image the launcher starts with: "disc-path", else $ELVO_ISO, else "Elvo (USA).iso".
[[nodiscard]] Result<std::filesystem::path> disc_image_path(const std::filesystem::path& data_dir);

}  // namespace elvo
