#include "install/search_path.h"

namespace elvo {

std::vector<std::string> split_search_path(std::string_view value) {
  // ";" separates; inside double quotes it does not, and the quotes themselves are dropped.
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

std::optional<std::string> join_search_path(const std::vector<std::string>& entries) {
  std::string joined;
  bool first = true;
  for (const auto& entry : entries) {
    // A double quote cannot be written inside an entry: there is no escape for it.
    if (entry.find('"') != std::string::npos) return std::nullopt;
    if (!first) joined += ';';
    if (entry.find(';') != std::string::npos) {
      joined += '"' + entry + '"';
    } else {
      joined += entry;
    }
    first = false;
  }
  return joined;
}

}  // namespace elvo
