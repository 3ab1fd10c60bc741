// What a prepared command sets in its child's environment.
#pragma once

#include <optional>
#include <string>

#include "install/process.h"

namespace elvo::test {

// The PATH value `command` sets for its child, std::nullopt when it leaves PATH alone.
inline std::optional<std::string> path_set_by(const ProcessCommand& command) {
  for (const auto& [name, value] : command.env_set)
    if (name == "PATH") return value;
  return std::nullopt;
}

}  // namespace elvo::test
