#include "main/services.h"

#include <system_error>

namespace elvo {

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error) && !error;
}

bool is_existing_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  // status() follows links, so a link counts by what it ends at.
  return !path.empty() && std::filesystem::is_regular_file(std::filesystem::status(path, error)) && !error;
}

}  // namespace elvo
