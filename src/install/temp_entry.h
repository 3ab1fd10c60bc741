// Uniquely named ".tmpXXXXXX" files and folders inside a folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "install/error.h"
#include "install/file_ops.h"

namespace elvo {

// Creates a new empty folder named ".tmp" + six random letters and digits inside `parent`.
// Errors: "too many temporary files exist at path {parent}", or the system error " at path {folder}".
[[nodiscard]] Result<std::filesystem::path> create_temp_folder(const std::filesystem::path& parent);

// A new empty temporary file, open for writing.
struct TempFile {
  std::filesystem::path path;
  OpenFileHandle file;
};

// Creates a new empty file named ".tmp" + six random letters and digits inside `parent`,
// with the same naming, retry rule and error texts as create_temp_folder.
[[nodiscard]] Result<TempFile> create_temp_file(const std::filesystem::path& parent);

// Where the six characters come from; tests pass their own to force name collisions.
using SuffixSource = std::function<std::string()>;
[[nodiscard]] Result<std::filesystem::path> create_temp_folder(const std::filesystem::path& parent, const SuffixSource& next_suffix);
[[nodiscard]] Result<TempFile> create_temp_file(const std::filesystem::path& parent, const SuffixSource& next_suffix);

// Six random characters from A-Z, a-z, 0-9.
std::string random_temp_suffix();

// A path as error texts show it: its UTF-8 text in double quotes, each backslash and double quote escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace elvo
