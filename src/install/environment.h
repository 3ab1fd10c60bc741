// The launcher's environment: its variables as UTF-8, telling "unset" from "set to empty", and the PATH
// variable split into entries and joined back, by the platform's rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvo {

// The variable's value (possibly empty); nullopt when it is not set. Windows reads the process
// environment in UTF-16 (the C runtime's copy is in the ANSI code page and drops empty values).
std::optional<std::string> environment_variable(const char* name);

// Linux: split at ":". Windows: split at ";", a double-quoted part may hold ";", quotes removed.
std::vector<std::string> split_search_path(std::string_view value);

// The inverse; nullopt when an entry cannot be written (Linux: holds ":"; Windows: holds a double quote).
std::optional<std::string> join_search_path(const std::vector<std::string>& entries);

}  // namespace elvo
