#include "support/read_only.h"

#include <system_error>

namespace elvo::test {
namespace fs = std::filesystem;

// std::filesystem maps the owner write bit to the read-only attribute on Windows.
bool make_unchangeable(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, ec);
  return !ec;
}

void clear_read_only(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) return;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace elvo::test
