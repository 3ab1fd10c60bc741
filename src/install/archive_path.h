// How an archive entry's path maps onto components below the target folder, by the platform's rules.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "install/error.h"

namespace elvo {

struct ArchivePath {
  // The normal components in order; empty when the path held only roots, prefixes and "." parts.
  std::vector<std::filesystem::path> components;
  // Set when a ".." component was met; `components` then holds what came before it.
  bool leaves_target = false;
};

// Splits `raw` (bytes as stored in the archive). Root components, drive or share prefixes and "." are
// ignored. Errors for a path the platform cannot represent (for example one that is not UTF-8 on Windows).
Result<ArchivePath> split_archive_path(std::string_view raw);

}  // namespace elvo
