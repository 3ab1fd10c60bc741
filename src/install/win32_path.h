// Paths as the Windows file calls take them at any length; for the *_windows.cpp files only.
#pragma once

#include <filesystem>
#include <string>

namespace elvo {

// `path` made absolute, with backslashes and no "." or ".." parts, in the extended form ("\\?\C:\...",
// "\\?\UNC\server\share\...") that has no 260-character limit and keeps each name exactly as given
// (the plain form drops trailing dots and blanks). Extended and device paths ("\\?\", "\\.\") are kept
// as they are; an empty path stays empty.
std::wstring extended_path(const std::filesystem::path& path);

// How much of an extended path is its drive or share ("\\?\C:", "\\?\UNC\server\share"), which no call
// creates or removes; for other forms, the four characters of the prefix.
std::size_t extended_root_length(std::wstring_view extended);

// The same path without the extended prefix ("C:\...", "\\server\share\..."), for showing and for calls
// that take no extended form.
std::filesystem::path plain_path(std::wstring_view extended);

}  // namespace elvo
