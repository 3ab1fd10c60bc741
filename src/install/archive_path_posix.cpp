/*
 * Judges an archive path in one pass over its "/"-separated parts, copying those it keeps into the
 * caller's string.
 */
#include "install/archive_path.h"

namespace elvo {

Result<PathVerdict> judge_archive_path(std::string_view raw, std::string& relative) {
  relative.clear();
  while (!raw.empty()) {
    const std::size_t slash = raw.find('/');
    const std::string_view part = raw.substr(0, slash);
    raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash + 1);
    if (part.empty() || part == ".") continue;  // roots and repeated or trailing separators
    // For "a/../b", `relative` holds "a" here and "b" is not looked at.
    if (part == "..") return PathVerdict::Leaves;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return PathVerdict::Inside;
}

}  // namespace elvo
