// How an archive entry's path maps onto components below the target folder, by the platform's rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "install/error.h"

namespace elvo {

enum class PathVerdict {
  Inside,  // every normal component lies below the target
  Leaves,  // a ".." component (or on Windows a name the system would reinterpret) refuses the entry
};

// Judges `raw` (bytes as stored in the archive) and writes its normal components to `relative`, joined
// by "/" (UTF-8 on Windows); on Leaves it holds what came before. Root components, drive or share
// prefixes and "." are ignored. Errors for a path the platform cannot represent (for example one that
// is not UTF-8 on Windows). `relative` is reused, so judging an entry allocates nothing once it has grown.
[[nodiscard]] Result<PathVerdict> judge_archive_path(std::string_view raw, std::string& relative);

struct ArchivePath {
  // The normal components in order; empty when the path held only roots, prefixes and "." parts.
  std::vector<std::filesystem::path> components;
  // Set when a ".." component was met; `components` then holds what came before it.
  bool leaves_target = false;
};

// The same judgement with the components as paths.
[[nodiscard]] Result<ArchivePath> split_archive_path(std::string_view raw);

// The last part of a "/"-separated relative path (all of it when it has no "/").
std::string_view last_part(std::string_view relative);

}  // namespace elvo
