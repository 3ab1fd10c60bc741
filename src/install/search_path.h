// The PATH variable split into entries and joined back, by the platform's rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvo {

// Linux: split at ":". Windows: split at ";", a double-quoted part may hold ";", quotes removed.
std::vector<std::string> split_search_path(std::string_view value);

// The inverse; nullopt when an entry cannot be written (Linux: holds ":"; Windows: holds a double quote).
std::optional<std::string> join_search_path(const std::vector<std::string>& entries);

}  // namespace elvo
