/*
 * Shows the native information box after widening both strings.
 */
#include "main/window/message_box.h"

#include <windows.h>

#include "install/win32_text.h"

namespace elvo {

void show_information_box(const std::string& title, const std::string& text) {
  const std::wstring wide_title = widen(title);
  const std::wstring wide_text = widen(text);
  // The text goes before the title here, the reverse of this function's parameters.
  MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace elvo
