// The build log's quoting of an argument: the quoted text is UTF-8 without control characters, and
// reading its escapes back gives exactly the argument's bytes, so no two arguments look alike. The same
// bytes as an error message quotes them are fit to show and cut only between two escapes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/command_line.h"
#include "install/text.h"
#include "sandbox.h"
#include "support/shown_text.h"

namespace {

// UTF-8 form of a code point; surrogates in the same three-byte form the quoting reads them from.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string unquote(std::string_view q) {
  using elvo::fuzz::check;
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "not in double quotes");
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i] == '"') elvo::fuzz::finding("an unescaped quote inside");
    if (q[i] != '\\') {
      out += q[i];
      continue;
    }
    check(i + 1 < q.size(), "a backslash at the end");
    const char kind = q[++i];
    switch (kind) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case 'x':
        check(i + 2 < q.size(), "a short \\x escape");
        out += static_cast<char>(std::stoi(std::string(q.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      case 'u': {
        check(i + 1 < q.size() && q[i + 1] == '{', "\\u without a brace");
        const std::size_t close = q.find('}', i);
        check(close != std::string_view::npos, "\\u{ without its end");
        append_utf8(out, static_cast<char32_t>(std::stoul(std::string(q.substr(i + 2, close - i - 2)), nullptr, 16)));
        i = close;
        break;
      }
      default: elvo::fuzz::finding("an unknown escape");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  const std::string_view argument(reinterpret_cast<const char*>(data), size);
  const std::string quoted = quoted_argument(argument);
  fuzz::check(is_valid_utf8(quoted), "the quoted text is not UTF-8");
  for (std::size_t at = 0; at < quoted.size();) {
    const Utf8Step step = next_utf8_step(quoted, at);
    const char32_t c = step.code_point;
    fuzz::check(c >= 0x20 && !(c >= 0x7F && c <= 0x9F), "a control character in the quoted text");
    at += step.length;
  }
  fuzz::check(unquote(quoted) == argument, "the escapes do not read back to the argument");

  constexpr std::string_view ELLIPSIS = "…";
  const std::string shown = untrusted_text(argument);
  const std::string fault = test::shown_text_fault(shown, UNTRUSTED_TEXT_LIMIT + ELLIPSIS.size());
  if (!fault.empty()) fuzz::finding("untrusted text: " + fault);
  const std::string escaped = escaped_text(argument);
  if (shown != escaped) {
    fuzz::check(escaped.size() > UNTRUSTED_TEXT_LIMIT && shown.ends_with(ELLIPSIS), "a cut without its ellipsis");
    const std::string kept = shown.substr(0, shown.size() - ELLIPSIS.size());
    // The longest escape is three \xHH of one ill-formed sequence.
    fuzz::check(escaped.starts_with(kept) && kept.size() + 12 > UNTRUSTED_TEXT_LIMIT, "not the longest fitting start");
    fuzz::check(argument.starts_with(unquote('"' + kept + '"')), "cut inside an escape");
  }
  return 0;
}
