/*
 * Checks a text's size, then walks it one code point at a time and describes the first fault it
 * meets. Byte positions in the answer count from 0.
 */
#include "support/shown_text.h"

#include <cstdio>

#include "install/text.h"

namespace elvo::test {
namespace {

// Covers C0, DEL and C1, so tab and line feed count as faults too.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The Bidi_Control characters: marks, embeddings, overrides and isolates, which reorder what follows.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string code_point_text(char32_t c) {
  char text[16];
  // At least four digits are shown, so 0x7F becomes U+007F; the longest code point, U+10FFFF,
  // takes 8 characters.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

std::string shown_text_fault(std::string_view text, std::size_t limit) {
  // A text of exactly `limit` bytes passes.
  if (text.size() > limit) return std::to_string(text.size()) + " bytes, more than " + std::to_string(limit);
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = next_utf8_step(text, at);
    if (!step.valid) return "not UTF-8 at byte " + std::to_string(at);
    if (is_control(step.code_point))
      return "control character " + code_point_text(step.code_point) + " at byte " + std::to_string(at);
    if (is_bidi_control(step.code_point))
      return "bidi character " + code_point_text(step.code_point) + " at byte " + std::to_string(at);
    at += step.length;
  }
  return {};
}

}  // namespace elvo::test
