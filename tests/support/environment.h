// Setting environment variables for the length of one test.
#pragma once

#include <optional>
#include <string>

namespace elvo::test {

// Sets (or, for nullopt, removes) a variable and puts the old state back on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets or removes a variable of this process.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace elvo::test
