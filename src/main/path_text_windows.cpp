// Windows paths are UTF-16 that may hold unpaired surrogates, which have no UTF-8 form.
#include "main/path_text.h"

#include <string_view>

namespace elvo {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-8 of the UTF-16 text; an unpaired surrogate becomes U+FFFD, or stops the conversion when strict.
std::optional<std::string> utf16_to_utf8(std::wstring_view units, bool strict) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(units[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const char32_t next = static_cast<char16_t>(units[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (strict) return std::nullopt;
      append_utf8(out, 0xFFFD);
      continue;
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  return utf16_to_utf8(path.native(), true);
}

std::string path_display_text(const std::filesystem::path& path) { return *utf16_to_utf8(path.native(), false); }

}  // namespace elvo
