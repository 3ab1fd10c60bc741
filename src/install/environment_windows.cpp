#include "install/environment.h"

#include <windows.h>

#include "install/win32_text.h"

namespace elvo {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // An empty value also returns 0, but leaves the last error alone.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);
  }
}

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
