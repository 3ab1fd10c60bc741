// The default browser through the shell, as Explorer opens an address.
#include "main/browser.h"

#include <windows.h>
#include <shellapi.h>

#include "install/win32_text.h"

namespace elvo {

Result<void> open_in_browser(const std::string& url) {
  const std::wstring wide = widen(url);
  // Values above 32 mean success; the reason of a failure is in the last error.
  SetLastError(ERROR_SUCCESS);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) code = result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(result);
  return fail(os_error(static_cast<int>(code)));
}

}  // namespace elvo
