// UTF-8 <-> UTF-16 conversion, for the Windows API, which speaks UTF-16 everywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace elvo {

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8_lossy(std::u16string_view text);

// The same, but nullopt when the text holds an unpaired surrogate (it has no UTF-8 form).
std::optional<std::string> wide_to_utf8_strict(std::u16string_view text);

// UTF-8 as UTF-16; each maximal ill-formed subpart becomes one U+FFFD.
std::u16string utf8_to_wide(std::string_view text);

// UTF-8 text (valid) as a path. A plain std::string would be read in the ANSI code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text);

// A path as UTF-8 on every platform (a plain string() is in the ANSI code page on Windows).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace elvo
