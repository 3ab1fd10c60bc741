// Reading the launcher's environment variables, as UTF-8, telling "unset" from "set to empty".
#pragma once

#include <optional>
#include <string>

namespace elvo {

// The variable's value (possibly empty); nullopt when it is not set. Windows reads the process
// environment in UTF-16 (the C runtime's copy is in the ANSI code page and drops empty values).
std::optional<std::string> environment_variable(const char* name);

}  // namespace elvo
