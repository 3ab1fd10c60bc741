// Runs elvo-launcher.exe while the user's local application-data folder cannot be found (the registry
// names a folder on a missing drive), and checks what a user would see: only the information box with
// its title, text and single OK button; after OK, exit status 0 and nothing written. It changes the
// user's shell folders for a moment, so it runs while no other test does. Exit status 0 when all holds.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t USER_SHELL_FOLDERS[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// The system's cache of the resolved folders, which the failed lookup also touches.
constexpr wchar_t SHELL_FOLDERS[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

void set_local_app_data(const std::wstring& value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, USER_SHELL_FOLDERS, L"Local AppData", REG_EXPAND_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring text_of(HWND window) {
  wchar_t buffer[512];
  const int length = GetWindowTextW(window, buffer, 512);
  return std::wstring(buffer, length > 0 ? length : 0);
}

int visible_buttons(HWND box) {
  int count = 0;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t class_name[32];
    GetClassNameW(child, class_name, 32);
    if (lstrcmpiW(class_name, L"Button") == 0 && IsWindowVisible(child)) ++count;
  }
  return count;
}

// A visible icon control of the box showing an icon (its id differs between systems; the icon's
// handle belongs to the launcher's process, so only its presence can be compared here).
bool shows_icon(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t class_name[32];
    GetClassNameW(child, class_name, 32);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (lstrcmpiW(class_name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child) &&
        SendMessageW(child, STM_GETICON, 0, 0) != 0)
      return true;
  }
  return false;
}

}  // namespace

int main() {
  wchar_t old_value[1024];
  DWORD size = sizeof old_value;
  if (RegGetValueW(HKEY_CURRENT_USER, USER_SHELL_FOLDERS, L"Local AppData", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   old_value, &size) != ERROR_SUCCESS) {
    std::printf("FAILED: no Local AppData entry to change\n");
    return 1;
  }
  wchar_t old_cache[1024];
  DWORD cache_size = sizeof old_cache;
  const bool had_cache = RegGetValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, L"Local AppData", RRF_RT_REG_SZ, nullptr, old_cache,
                                      &cache_size) == ERROR_SUCCESS;
  const auto restore = [&] {
    set_local_app_data(old_value);
    if (had_cache)
      RegSetKeyValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, L"Local AppData", REG_SZ, old_cache,
                      static_cast<DWORD>((lstrlenW(old_cache) + 1) * sizeof(wchar_t)));
  };
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring launcher(self);
  launcher = launcher.substr(0, launcher.find_last_of(L'\\') + 1) + L"elvo-launcher.exe";
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring work = std::wstring(temp) + L"elvo-message-box-check";
  CreateDirectoryW(work.c_str(), nullptr);

  set_local_app_data(L"Q:\\elvo-no-such-drive\\AppData\\Local");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = L"\"" + launcher + L"\"";
  const BOOL started = CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, work.c_str(),
                                      &startup, &process);
  HWND box = nullptr;
  for (int i = 0; started && i < 600 && box == nullptr; ++i) {
    box = FindWindowW(L"#32770", L"Elvo Launcher");
    if (box == nullptr) Sleep(50);
  }
  restore();  // the launcher has read it by now
  // The box is found as soon as it exists; give it the moment it takes to fill in.
  for (int i = 0; box != nullptr && i < 100 && visible_buttons(box) != 1; ++i) Sleep(50);
  check(started, "elvo-launcher.exe starts");
  if (!started) return 1;
  check(box != nullptr, "a dialog box titled \"Elvo Launcher\" appears");
  if (box != nullptr) {
    check(text_of(GetDlgItem(box, 0xFFFF)) == L"Cannot locate your user data directory.", "its text");
    check(visible_buttons(box) == 1, "one button");
    check(GetDlgItem(box, IDOK) != nullptr && IsWindowVisible(GetDlgItem(box, IDOK)), "the button is OK");
    check(GetWindow(box, GW_OWNER) == nullptr, "no owner window");
    check(shows_icon(box), "an icon");
    check(FindWindowW(nullptr, L"Elvo Launcher") == box, "no other window of that title");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 99);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  check(ended && code == 0, "after OK it ends with exit status 0");
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW((work + L"\\*").c_str(), &found);
  int entries = 0;
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      if (lstrcmpW(found.cFileName, L".") != 0 && lstrcmpW(found.cFileName, L"..") != 0) ++entries;
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
  }
  check(entries == 0, "nothing written in its working folder");
  RemoveDirectoryW(work.c_str());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
