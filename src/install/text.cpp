/*
 * Decodes, checks and trims UTF-8 held in byte strings. next_utf8_step() is the one decoder: it
 * judges a single sequence and says how far to move on, and the validity check, the lossy decoder
 * and both trims walk the text with it. The first two jump over ASCII runs with ascii_prefix() to
 * save decoding them.
 */
#include "install/text.h"

#include <cstdint>
#include <cstring>

namespace elvo {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

// U+20AC takes the third branch and becomes E2 82 AC. Surrogates and values above 10FFFF are not
// rejected, so callers must pass a valid code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Utf8Step next_utf8_step(std::string_view text, std::size_t at) {
  // Length 0 would keep a loop in place, so callers must stop at the end of the text themselves.
  if (at >= text.size()) return {REPLACEMENT_CHARACTER, 0, false};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};

  // The allowed range of the second byte depends on the lead (Unicode table 3-7);
  // later bytes are always 80..BF.
  std::size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  char32_t cp = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2, cp = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3, cp = lead & 0x0F;
    // These four limits shut out overlong forms after E0 and F0, surrogates after ED, and code
    // points above 10FFFF after F4.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }

  std::size_t taken = 1;
  while (taken < length) {
    if (at + taken >= text.size()) return {REPLACEMENT_CHARACTER, taken, false};
    const auto byte = static_cast<unsigned char>(text[at + taken]);
    const bool fits = taken == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
    // Covers the bytes that fitted but not the offending one, which may start a sequence of its
    // own: E2 82 41 gives an invalid step of length 2, then "A".
    if (!fits) return {REPLACEMENT_CHARACTER, taken, false};
    cp = (cp << 6) | (byte & 0x3F);
    ++taken;
  }
  return {cp, length, true};
}

namespace {

// Length of the run of ASCII bytes at the start of `text`, read eight at a time.
std::size_t ascii_prefix(std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    // memcpy allows any alignment, and the mask tests the top bit of all eight bytes, so byte
    // order does not matter. The loop after this one finds the exact end within the last word.
    std::memcpy(&word, text.data() + at, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    at += ascii_prefix(text.substr(at));
    if (at == text.size()) break;
    const Utf8Step step = next_utf8_step(text, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t valid_from = 0;  // start of the well-formed run not yet copied
  for (std::size_t at = 0; at < text.size();) {
    at += ascii_prefix(text.substr(at));
    if (at == text.size()) break;
    const Utf8Step step = next_utf8_step(text, at);
    if (!step.valid) {
      // Well-formed runs are copied in one piece when a bad step ends them. For 61 FF 62, "a" is
      // copied, U+FFFD added, valid_from becomes 2, and the final append brings "b".
      out.append(text.substr(valid_from, at - valid_from));
      append_utf8(out, REPLACEMENT_CHARACTER);
      valid_from = at + step.length;
    }
    at += step.length;
  }
  out.append(text.substr(valid_from));
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = next_utf8_step(text, at);
    // Ill-formed bytes count as content, so trimming stops at them and leaves them in the result.
    if (!step.valid || !is_white_space(step.code_point)) break;
    at += step.length;
  }
  return text.substr(at);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  // Walk forwards: stepping backwards through ill-formed bytes would split them differently.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = next_utf8_step(text, at);
    at += step.length;
    // The end moves past each step that is not white space, so inner blanks stay: "a b  " ends at
    // 3. Text of white space alone leaves it at 0 and gives an empty view.
    if (!step.valid || !is_white_space(step.code_point)) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_trailing_white_space(trim_leading_white_space(text));
}

}  // namespace elvo
