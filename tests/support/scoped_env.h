// Changing an environment variable or the current folder for one test, restored on destruction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace elvo::test {

// Sets `name` to `value`, or removes it for nullopt; puts the previous state back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets (or removes, for nullopt) one variable right now, with no restoring.
void set_env(const std::string& name, const std::optional<std::string>& value);

// Makes `folder` the current folder; the previous one comes back when it goes.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& folder);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace elvo::test
