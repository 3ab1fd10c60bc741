// Paths as UTF-8 text, the two ways the launcher needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace elvo {

// The path's exact UTF-8 form; nullopt when it has none (Windows: an unpaired surrogate).
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The path as text for display: what has no UTF-8 form becomes U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace elvo
