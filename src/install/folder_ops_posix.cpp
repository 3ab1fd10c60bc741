/*
 * Each call runs the std::filesystem overload that reports through an error_code, so system
 * failures come back as a Result, or as false from the two yes/no checks, instead of being thrown.
 */
#include "install/folder_ops.h"

#include <system_error>

namespace elvo {
namespace fs = std::filesystem;

namespace {

Failure fail_code(const std::error_code& ec) { return fail(os_error(ec.value())); }

}  // namespace

Result<fs::path> absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail_code(ec);
  return absolute;
}

Result<bool> create_folder(const fs::path& folder) {
  std::error_code ec;
  const bool created = fs::create_directory(folder, ec);
  if (ec) return fail_code(ec);
  return created;
}

Result<fs::path> resolve_links(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail_code(ec);
  return resolved;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  // A failed lookup gives type none or not_found, and exists() is false for both, so `ec` needs no
  // check.
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<std::vector<fs::path>> folder_entry_names(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  // A range-for would advance with the throwing ++. An error midway ends the loop, and the names
  // gathered so far are dropped.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename());
  if (ec) return fail_code(ec);
  return names;
}

Result<void> remove_entry(const fs::path& path) {
  std::error_code ec;
  // A missing path leaves `ec` clear; a folder with entries sets it.
  fs::remove(path, ec);
  if (ec) return fail_code(ec);
  return {};
}

Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  // On failure, part of the tree may already be gone.
  fs::remove_all(path, ec);
  if (ec) return fail_code(ec);
  return {};
}

}  // namespace elvo
