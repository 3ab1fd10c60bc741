#include "install/unpacked_path_text.h"

#include <string_view>

#include "install/command_line.h"

namespace elvo {

namespace {

// UTF-8 on every platform (a plain string() is in the ANSI code page on Windows).
std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace

std::string unpacked_path_text(const std::filesystem::path& target, const std::filesystem::path& path) {
  const std::string whole = utf8_of(path);
  const std::string base = utf8_of(target);
  const std::string_view view(whole);
  if (!base.empty() && view.starts_with(base))
    return '"' + escaped_text(base) + untrusted_text(view.substr(base.size())) + '"';
  return '"' + untrusted_text(whole) + '"';
}

}  // namespace elvo
