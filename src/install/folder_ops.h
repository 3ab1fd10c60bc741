// Entries and folder trees, by the platform's own calls (Windows: at any path length, names kept exactly).
// Errors are plain system errors.
#pragma once

#include <filesystem>
#include <vector>

#include "install/error.h"

namespace elvo {

// `path` made absolute against the current folder; on Windows also without "." and ".." parts.
[[nodiscard]] Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// Creates one folder; false when a folder (or a link to one) is already there.
[[nodiscard]] Result<bool> create_folder(const std::filesystem::path& folder);

// The existing `path` with every link resolved, absolute.
[[nodiscard]] Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// True when something is at `path`, a link counting itself; every error counts as false.
bool entry_exists(const std::filesystem::path& path);

// True when `path` names a regular file (links followed); every error counts as false.
bool is_regular_file_at(const std::filesystem::path& path);

// The names in `folder`, without "." and "..", in no particular order.
[[nodiscard]] Result<std::vector<std::filesystem::path>> folder_entry_names(const std::filesystem::path& folder);

// Removes a file or an empty folder (a link itself, never what it points to); nothing there is fine.
[[nodiscard]] Result<void> remove_entry(const std::filesystem::path& path);

// Removes `path` and, for a folder, everything in it; links inside are removed, never followed.
// Nothing there is fine.
[[nodiscard]] Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace elvo
