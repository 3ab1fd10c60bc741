#include <windows.h>

#include <cstdlib>

#include "support/environment.h"

namespace elvo::test {

// The C runtime's copy (getenv) and the process block (child processes) are both updated.
// The C runtime cannot hold an empty value; the process block can.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace elvo::test
