#include <windows.h>

#include <cstdlib>

#include "install/win32_text.h"
#include "support/scoped_env.h"

namespace elvo::test {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime's copy first (it removes an empty value and passes that on to the system), then the
  // process environment, which children inherit and which can hold an empty value.
  const std::wstring wide_name = widen(name);
  if (value) {
    const std::wstring wide_value = widen(*value);
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
    SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
  } else {
    _wputenv_s(wide_name.c_str(), L"");
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

}  // namespace elvo::test
