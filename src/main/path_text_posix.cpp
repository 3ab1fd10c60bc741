// POSIX paths are bytes; UTF-8 is the only form the launcher stores or shows.
#include "main/path_text.h"

#include "install/text.h"

namespace elvo {

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string path_display_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace elvo
