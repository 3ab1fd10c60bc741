/*
 * Splits the path by a UTF-8 text prefix test against the target, then quotes the pieces.
 */
#include "install/unpacked_path_text.h"

#include <string_view>

#include "install/command_line.h"
#include "install/wide_text.h"

namespace elvo {

std::string unpacked_path_text(const std::filesystem::path& target, const std::filesystem::path& path) {
  const std::string whole = path_to_utf8(path);
  const std::string base = path_to_utf8(target);
  const std::string_view view(whole);
  // An empty target is a prefix of everything, so it takes the whole-path form.
  if (!base.empty() && view.starts_with(base))
    return '"' + escaped_text(base) + untrusted_text(view.substr(base.size())) + '"';
  return '"' + untrusted_text(whole) + '"';
}

}  // namespace elvo
