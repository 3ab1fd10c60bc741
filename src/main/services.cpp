#include "main/services.h"

#include <system_error>

#include "install/folder_ops.h"

namespace elvo {

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error) && !error;
}

// The engine's test reaches paths of any length on Windows, and names whose trailing dot or blank the plain
// form would drop.
bool is_existing_regular_file(const std::filesystem::path& path) { return !path.empty() && is_regular_file_at(path); }

}  // namespace elvo
