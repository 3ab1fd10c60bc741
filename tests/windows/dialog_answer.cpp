// Waits for an enabled message box (or dialog window) of any program, titled as the first argument,
// prints its texts ("text: ..." lines), and presses the button whose id is the second argument (IDCANCEL
// is 2, IDOK 1). Exit status 0 when the box came within the seconds given as the third argument and the
// button was pressed.
//   elvo-dialog-answer.exe TITLE BUTTON_ID SECONDS
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
  const wchar_t* title;
  HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t class_name[16];
  wchar_t title[256];
  GetClassNameW(window, class_name, 16);
  const int length = GetWindowTextW(window, title, 256);
  // A disabled one is the owner of a modal box: the box is the one to answer.
  if (IsWindowVisible(window) && IsWindowEnabled(window) && std::wcscmp(class_name, L"#32770") == 0 &&
      std::wstring(title, length > 0 ? length : 0) == search->title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::printf("usage: elvo-dialog-answer TITLE BUTTON_ID SECONDS\n");
    return 2;
  }
  const int button = _wtoi(argv[2]);
  const int tenths = _wtoi(argv[3]) * 10;
  Search search{argv[1], nullptr};
  for (int i = 0; i < tenths && search.found == nullptr; ++i) {
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(100);
  }
  if (search.found == nullptr) {
    std::printf("no message box titled \"%ls\"\n", argv[1]);
    return 1;
  }
  for (HWND child = GetWindow(search.found, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t class_name[16];
    wchar_t text[1024];
    GetClassNameW(child, class_name, 16);
    const int length = GetWindowTextW(child, text, 1024);
    if (lstrcmpiW(class_name, L"Static") == 0 && length > 0) {
      char utf8[4096];
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8 - 1, nullptr, nullptr);
      utf8[bytes > 0 ? bytes : 0] = '\0';
      std::printf("text: %s\n", utf8);
    }
  }
  std::fflush(stdout);
  HWND target = GetDlgItem(search.found, button);
  if (target == nullptr) {
    std::printf("the box has no button %d\n", button);
    return 1;
  }
  PostMessageW(target, BM_CLICK, 0, 0);
  return 0;
}
