#include <windows.h>

#include <cstdlib>

#include "install/win32_text.h"
#include "support/scoped_env.h"

namespace elvo::test {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // Both the process environment (which children inherit) and the C runtime's copy (getenv).
  const std::wstring wide_name = widen(name);
  if (value) {
    const std::wstring wide_value = widen(*value);
    SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
  } else {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    _wputenv_s(wide_name.c_str(), L"");
  }
}

}  // namespace elvo::test
