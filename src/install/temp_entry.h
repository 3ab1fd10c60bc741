// Uniquely named ".tmpXXXXXX" files and folders inside a folder.
#pragma once

#include <filesystem>

#include "install/error.h"

namespace elvo {

// Creates a new empty folder named ".tmp" + six random letters and digits inside `parent`.
// Errors: "too many temporary files exist at path {parent}", or the system error " at path {folder}".
Result<std::filesystem::path> create_temp_folder(const std::filesystem::path& parent);

// Six random characters from A-Z, a-z, 0-9.
std::string random_temp_suffix();

// A path as the spec'd error texts show it: in double quotes, each backslash doubled.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace elvo
