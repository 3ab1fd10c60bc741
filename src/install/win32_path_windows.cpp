#include "install/win32_path.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace elvo {
namespace {

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool is_drive_absolute(std::wstring_view text) {
  return text.size() >= 3 && is_letter(text[0]) && text[1] == L':' && is_separator(text[2]);
}

bool is_share(std::wstring_view text) { return text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]); }

// What a Windows path call answers, however long.
template <typename Query>
std::wstring ask(Query query) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = query(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);
  }
}

// Takes the next component, and the separators after it, off the front of `rest`.
std::wstring_view take_component(std::wstring_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end])) ++end;
  const std::wstring_view part = rest.substr(0, end);
  while (end < rest.size() && is_separator(rest[end])) ++end;
  rest.remove_prefix(end);
  return part;
}

// An absolute path as its extended root ("\\?\C:", "\\?\UNC\server\share") and the rest; nullopt for
// relative, drive-relative ("C:x") and rooted ("\x") forms.
std::optional<std::pair<std::wstring, std::wstring_view>> split_absolute(std::wstring_view text) {
  if (is_drive_absolute(text)) return std::pair{std::wstring(L"\\\\?\\") + text[0] + L':', text.substr(3)};
  if (!is_share(text)) return std::nullopt;
  std::wstring_view rest = text.substr(2);
  const std::wstring_view server = take_component(rest);
  const std::wstring_view share = take_component(rest);
  return std::pair{L"\\\\?\\UNC\\" + std::wstring(server) + L"\\" + std::wstring(share), rest};
}

// The absolute form of a path that is not absolute, by the current folder (of its drive, for "C:x").
std::wstring anchored(std::wstring_view text) {
  if (text.size() >= 2 && is_letter(text[0]) && text[1] == L':') {
    const wchar_t drive[] = {text[0], L':', L'\0'};
    // The drive's own current folder; nothing of the given path goes through the system's shortening.
    const std::wstring folder =
        ask([&](wchar_t* out, DWORD size) { return GetFullPathNameW(drive, size, out, nullptr); });
    return folder + L"\\" + std::wstring(text.substr(2));
  }
  const std::wstring current = ask([](wchar_t* out, DWORD size) { return GetCurrentDirectoryW(size, out); });
  if (!text.empty() && is_separator(text[0])) {
    // Rooted: the current folder's drive or share.
    if (is_drive_absolute(current)) return current.substr(0, 2) + std::wstring(text);
    if (auto split = split_absolute(current)) {
      const std::wstring root = plain_path(split->first).native();
      return root + std::wstring(text);
    }
  }
  return current + L"\\" + std::wstring(text);
}

}  // namespace

std::wstring extended_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.empty()) return text;
  if (text.size() >= 4 && is_share(text) && (text[2] == L'?' || text[2] == L'.') && is_separator(text[3])) return text;
  auto split = split_absolute(text);
  std::wstring full;
  if (!split) {
    full = anchored(text);
    split = split_absolute(full);
    if (!split) return full;  // a current folder of an unusual form: left to the system
  }
  // The extended form turns the system's own processing off, so "." and ".." are resolved here.
  std::vector<std::wstring_view> parts;
  for (std::wstring_view rest = split->second; !rest.empty();) {
    const std::wstring_view part = take_component(rest);
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::wstring result = std::move(split->first);
  result += L'\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += L'\\';
    result += parts[i];
  }
  return result;
}

std::size_t extended_root_length(std::wstring_view extended) {
  constexpr std::wstring_view UNC = L"\\\\?\\UNC\\", PLAIN = L"\\\\?\\";
  if (extended.starts_with(UNC)) {
    std::wstring_view rest = extended.substr(UNC.size());
    take_component(rest);
    const std::wstring_view share = take_component(rest);
    return static_cast<std::size_t>(share.data() + share.size() - extended.data());
  }
  if (extended.starts_with(PLAIN) && is_drive_absolute(extended.substr(PLAIN.size()))) return PLAIN.size() + 2;
  return std::min<std::size_t>(extended.size(), 4);
}

std::filesystem::path plain_path(std::wstring_view extended) {
  constexpr std::wstring_view UNC = L"\\\\?\\UNC\\", PLAIN = L"\\\\?\\";
  if (extended.starts_with(UNC)) return std::filesystem::path(L"\\\\" + std::wstring(extended.substr(UNC.size())));
  if (extended.starts_with(PLAIN) && is_drive_absolute(extended.substr(PLAIN.size())))
    return std::filesystem::path(extended.substr(PLAIN.size()));
  return std::filesystem::path(extended);
}

}  // namespace elvo
