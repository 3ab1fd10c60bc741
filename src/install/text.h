// UTF-8 checks, lenient decoding for display, and Unicode white-space trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvo {

// One step through UTF-8: a code point, or one maximal ill-formed subpart (valid == false).
struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD when !valid
  std::size_t length = 0;   // bytes consumed, at least 1 unless `at` is at the end
  bool valid = false;
};

// Decodes the sequence starting at byte `at` of `text` (at < text.size()).
Utf8Step next_utf8_step(std::string_view text, std::size_t at);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

// Appends the UTF-8 form of `code_point`; a surrogate gets the three-byte form, no check is made.
void append_utf8(std::string& out, char32_t code_point);

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` without leading and trailing White_Space characters; ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view text);
// `text` without its leading White_Space characters.
std::string_view trim_leading_white_space(std::string_view text);
// `text` without its trailing White_Space characters.
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace elvo
