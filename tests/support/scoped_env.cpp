/*
 * Remembers a variable's value or the current folder, changes it, and restores it in the
 * destructor.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace elvo::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, which may invalidate getenv's pointer. An unset variable stays
  // nullopt, so the destructor removes it again.
  if (const char* previous = std::getenv(name_.c_str()); previous != nullptr) previous_ = previous;
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, previous_); }

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  // The error code keeps this destructor from throwing when the previous folder is gone.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace elvo::test
