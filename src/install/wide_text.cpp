/*
 * Converts between UTF-16 and UTF-8 in one pass, replacing or refusing ill-formed input. Both
 * wide_to_utf8 functions share the convert loop and differ only in the callback that decides
 * whether a lone surrogate ends it; utf8_to_wide decodes by itself. The path helpers go through
 * char8_t strings, which std::filesystem takes as UTF-8 whatever the narrow encoding is.
 */
#include "install/wide_text.h"

#include "install/text.h"

namespace elvo {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Converts, calling on_unpaired for a lone surrogate; stops early when it returns false.
template <typename OnUnpaired>
bool convert(std::u16string_view text, std::string& out, OnUnpaired on_unpaired) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (!on_unpaired()) return false;
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

}  // namespace

std::string wide_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  convert(text, out, [] { return true; });
  return out;
}

std::optional<std::string> wide_to_utf8_strict(std::u16string_view text) {
  std::string out;
  // On refusal the part already converted stays in out and is dropped here.
  if (!convert(text, out, [] { return false; })) return std::nullopt;
  return out;
}

std::u16string utf8_to_wide(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = byte(i);
    char32_t c = 0;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F;
      // E0 followed by 80..9F would spell a value below U+0800, an overlong form.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07;
      // F0 with a second byte below 90 would be overlong; F4 with one above 8F would pass
      // U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += static_cast<char16_t>(REPLACEMENT);
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence becomes one replacement (maximal subpart).
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      const unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
      if (j >= text.size() || byte(j) < lower || byte(j) > upper) {
        ok = false;
        break;
      }
      c = (c << 6) | (byte(j) & 0x3F);
    }
    // After a break, j is at the offending byte, which is read again as a possible start: E2 82 41
    // gives U+FFFD, then "A".
    i = j;
    if (!ok) {
      out += static_cast<char16_t>(REPLACEMENT);
    } else if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace elvo
