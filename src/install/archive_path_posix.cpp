#include "install/archive_path.h"

namespace elvo {

Result<ArchivePath> split_archive_path(std::string_view raw) {
  ArchivePath result;
  while (!raw.empty()) {
    const std::size_t slash = raw.find('/');
    const std::string_view part = raw.substr(0, slash);
    raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash + 1);
    if (part.empty() || part == ".") continue;  // roots and repeated or trailing separators
    if (part == "..") {
      result.leaves_target = true;
      return result;
    }
    result.components.emplace_back(std::string(part));
  }
  return result;
}

}  // namespace elvo
