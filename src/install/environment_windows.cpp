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

}  // namespace elvo
