// Windows paths are UTF-16 that may hold unpaired surrogates, which have no UTF-8 form.
#include "main/path_text.h"

#include "install/win32_text.h"

namespace elvo {

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  return wide_to_utf8_strict(as_u16(path.native()));
}

std::string path_display_text(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace elvo
