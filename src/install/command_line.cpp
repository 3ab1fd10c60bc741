/*
 * Escapes text one character at a time for the build log and for error messages. append_escaped
 * does the work: it appends the shown form of what stands at an offset and returns how many input
 * bytes that took, and the loops in escaped_text and untrusted_text advance by that count.
 */
#include "install/command_line.h"

#include <cstdio>

#include "install/escaped_chars.h"
#include "install/text.h"

namespace elvo {
namespace {

void append_code_point_escape(std::string& out, char32_t code_point) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(code_point));
  out += text;
}

// A surrogate encoded like a character (ED A0..BF 80..BF), as Windows' wide texts carry unpaired ones.
bool is_encoded_surrogate(std::string_view text, std::size_t at) {
  if (at + 3 > text.size()) return false;
  const auto b0 = static_cast<unsigned char>(text[at]);
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  return b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF;
}

// Appends the escaped form of the character (or ill-formed bytes) at `at`; returns the bytes it took.
std::size_t append_escaped(std::string& out, std::string_view text, std::size_t at) {
  // UTF-8 does not allow encoded surrogates, so they are picked out before the UTF-8 step to be
  // shown as one code point instead of loose bytes.
  if (is_encoded_surrogate(text, at)) {
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    append_code_point_escape(out, 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    return 3;
  }
  const Utf8Step step = next_utf8_step(text, at);
  if (!step.valid) {
    for (std::size_t i = 0; i < step.length; ++i) {
      char byte_text[8];
      std::snprintf(byte_text, sizeof byte_text, "\\x%02X", static_cast<unsigned char>(text[at + i]));
      out += byte_text;
    }
    return step.length;
  }
  switch (step.code_point) {
    case U'\\': out += "\\\\"; break;
    case U'"': out += "\\\""; break;
    case U'\t': out += "\\t"; break;
    case U'\r': out += "\\r"; break;
    case U'\n': out += "\\n"; break;
    case U'\0': out += "\\0"; break;
    default:
      if (is_escaped_code_point(step.code_point)) {
        append_code_point_escape(out, step.code_point);
      } else {
        out.append(text.substr(at, step.length));
      }
  }
  return step.length;
}

}  // namespace

std::string escaped_text(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) at += append_escaped(out, text, at);
  return out;
}

std::string quoted_argument(std::string_view text) { return '"' + escaped_text(text) + '"'; }

std::string untrusted_text(std::string_view text, std::size_t limit) {
  // The escaped form is what is bounded: one control byte becomes a six-byte escape.
  std::string out;
  std::string piece;
  for (std::size_t at = 0; at < text.size();) {
    piece.clear();
    const std::size_t taken = append_escaped(piece, text, at);
    // An escape is measured whole before it is kept, so none is cut in half. With a limit of 4,
    // "abc" and a newline stop after "abc", since the two-byte \n would make 5. The "…" comes on
    // top of the limit.
    if (out.size() + piece.size() > limit) return out + "…";
    out += piece;
    at += taken;
  }
  return out;
}

std::string command_line_text(const ProcessCommand& command) {
  std::string line = quoted_argument(command.program);
  for (const auto& arg : command.args) {
    line += ' ';
    line += quoted_argument(arg);
  }
  return line;
}

}  // namespace elvo
