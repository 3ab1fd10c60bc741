#include "install/archive_path.h"

#include <array>
#include <cctype>

#include "install/command_line.h"
#include "install/text.h"

namespace elvo {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Skips one component and the separators after it.
std::string_view skip_component(std::string_view path) {
  std::size_t i = 0;
  while (i < path.size() && !is_separator(path[i])) ++i;
  while (i < path.size() && is_separator(path[i])) ++i;
  return path.substr(i);
}

// "C:" alone or before a separator; "a:b" is left whole, so its ":" refuses it.
bool is_drive(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path.size() == 2 || is_separator(path[2]));
}

// Drops a drive ("C:"), share ("\\server\share"), verbatim ("\\?\C:", "\\?\UNC\server\share") or device
// ("\\.\NAME") prefix; what follows is read as a path below the target.
std::string_view strip_prefix(std::string_view path) {
  if (is_drive(path)) return path.substr(2);
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return path;
  std::string_view rest = path.substr(2);
  if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_separator(rest[1])) {
    rest = rest.substr(2);
    if (is_drive(rest)) return rest.substr(2);
    if (rest.size() >= 3 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") &&
        (rest.size() == 3 || is_separator(rest[3]))) {
      return skip_component(skip_component(skip_component(rest)));
    }
    return skip_component(rest);
  }
  return skip_component(skip_component(rest));  // server, then share
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A component Windows would not take as a plain name below the target: an alternate data stream
// (":"), a device (CON, NUL, COM1, COM¹, CONOUT$, ... with any extension, any case), or a name whose trailing dot or
// blank the system strips, so that it would land on another entry's name.
bool is_reinterpreted(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return true;
  if (component.back() == '.' || component.back() == ' ') return true;
  std::string base = upper_ascii(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<std::string_view, 4> DEVICES = {"CON", "PRN", "AUX", "NUL"};
  for (const auto device : DEVICES)
    if (base == device) return true;
  if (base == "CONIN$" || base == "CONOUT$") return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  // The port's digit: 1 to 9, or a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3), which Windows
  // takes as the same digits.
  const std::string_view digit = std::string_view(base).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

}  // namespace

Result<PathVerdict> judge_archive_path(std::string_view raw, std::string& relative) {
  relative.clear();
  if (!is_valid_utf8(raw)) {
    return fail("only Unicode paths are supported on Windows: " + untrusted_text(raw));
  }
  std::string_view rest = strip_prefix(raw);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest = end == rest.size() ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;  // roots and repeated or trailing separators
    // ".." leaves the target; a reinterpreted name could too, so both refuse the entry.
    if (part == ".." || is_reinterpreted(part)) return PathVerdict::Leaves;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return PathVerdict::Inside;
}

}  // namespace elvo
