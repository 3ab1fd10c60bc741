#include "install/environment.h"

#include <cstdlib>

namespace elvo {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> split_search_path(std::string_view value) {
  // No quoting on POSIX: every ":" separates, and "" is one empty entry.
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) {
      entries.emplace_back(value.substr(start));
      return entries;
    }
    entries.emplace_back(value.substr(start, colon - start));
    start = colon + 1;
  }
}

std::optional<std::string> join_search_path(const std::vector<std::string>& entries) {
  std::string joined;
  bool first = true;
  for (const auto& entry : entries) {
    // A ":" inside an entry would split it in two; there is no way to escape it.
    if (entry.find(':') != std::string::npos) return std::nullopt;
    if (!first) joined += ':';
    joined += entry;
    first = false;
  }
  return joined;
}

}  // namespace elvo
