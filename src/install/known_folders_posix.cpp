/*
 * Finds the user's folders from environment variables, with the password database as a last resort
 * for the profile folder only. An empty HOME counts as unset.
 */
#include "install/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace elvo {
namespace {

std::optional<std::filesystem::path> home_variable() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> password_database_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit; 4096 is then only a first guess, since the loop
  // doubles the buffer on ERANGE until it reaches 1 MiB.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int result = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // getpwuid_r returns 0 with a null found when the user has no entry.
    if (result != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    // pw_dir points into buffer, so the path takes a copy before buffer goes.
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
    // A relative value is invalid by the XDG rules and is ignored.
    std::filesystem::path data_home(xdg);
    if (data_home.is_absolute()) return data_home;
  }
  if (auto home = home_variable()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> profile_folder() {
  if (auto home = home_variable()) return home;
  return password_database_home();
}

}  // namespace elvo
