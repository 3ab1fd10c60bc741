/*
 * Copies a variable's old value before changing it, so the destructor can restore it or remove it
 * again.
 */
#include "support/environment.h"

#include <cstdlib>

namespace elvo::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str()); old != nullptr) old_ = old;
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

}  // namespace elvo::test
