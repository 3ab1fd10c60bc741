// wchar_t forms of the UTF-16 conversions, for the *_windows.cpp files only (wchar_t is UTF-16 there).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/wide_text.h"

namespace elvo {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "included from a Windows file only");

inline std::u16string_view as_u16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// Wide text for display: an unpaired surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view text) { return wide_to_utf8_lossy(as_u16(text)); }

// UTF-8 as wide text for a system call.
inline std::wstring widen(std::string_view text) {
  const std::u16string wide = utf8_to_wide(text);
  return {reinterpret_cast<const wchar_t*>(wide.data()), wide.size()};
}

}  // namespace elvo
