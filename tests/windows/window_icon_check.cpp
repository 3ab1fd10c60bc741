// Starts elvo-launcher.exe (the path in the first argument, else the one beside this program) and checks
// that its window has no icon of its own: none set on the window, no small class icon and the system's
// generic one as the class icon. Qt's Windows platform would use a resource named IDI_ICON1 for both
// class icons, which the executable's icon must not become. Then closes the window, which must end the
// program with status 0. The launcher's normal start asks for the latest release, so every proxy
// variable points at a closed port on 127.0.0.1: nothing leaves the machine. Exit status 0 when all holds.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what, unsigned long long value) {
  std::printf("%s: %s (0x%llx)\n", ok ? "ok" : "FAILED", what, value);
  if (!ok) ++failures;
}

struct Search {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t title[64];
  const int length = GetWindowTextW(window, title, 64);
  if (owner == search->process_id && IsWindowVisible(window) && std::wstring(title, length > 0 ? length : 0) ==
                                                                        L"Elvo Launcher") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

unsigned long long icon_message(HWND window, WPARAM which) {
  DWORD_PTR icon = 0;
  SendMessageTimeoutW(window, WM_GETICON, which, 0, SMTO_ABORTIFHUNG, 5000, &icon);
  return icon;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring launcher;
  if (argc > 1) {
    launcher = argv[1];
  } else {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    launcher = self;
    launcher = launcher.substr(0, launcher.find_last_of(L'\\') + 1) + L"elvo-launcher.exe";
  }
  for (const wchar_t* name : {L"ALL_PROXY", L"HTTPS_PROXY", L"HTTP_PROXY", L"all_proxy", L"https_proxy"})
    SetEnvironmentVariableW(name, L"http://127.0.0.1:9");
  SetEnvironmentVariableW(L"NO_PROXY", nullptr);
  SetEnvironmentVariableW(L"no_proxy", nullptr);

  std::wstring command = L"\"" + launcher + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::printf("FAILED: cannot start %ls (error %lu)\n", launcher.c_str(), GetLastError());
    return 1;
  }
  Search search{process.dwProcessId, nullptr};
  for (int i = 0; i < 600 && search.found == nullptr; ++i) {
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(100);
  }
  if (search.found == nullptr) {
    std::printf("FAILED: no visible window titled \"Elvo Launcher\" within 60 s\n");
    TerminateProcess(process.hProcess, 99);
    return 1;
  }
  const HWND window = search.found;
  const auto shared_generic = reinterpret_cast<unsigned long long>(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
  check(icon_message(window, ICON_BIG) == 0, "no large icon set on the window", icon_message(window, ICON_BIG));
  check(icon_message(window, ICON_SMALL) == 0, "no small icon set on the window", icon_message(window, ICON_SMALL));
  const auto class_small = static_cast<unsigned long long>(GetClassLongPtrW(window, GCLP_HICONSM));
  check(class_small == 0, "no small class icon", class_small);
  const auto class_big = static_cast<unsigned long long>(GetClassLongPtrW(window, GCLP_HICON));
  check(class_big == shared_generic, "the class icon is the system's generic one", class_big);

  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD status = 1;
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    std::printf("FAILED: the program did not end within 30 s of the close request\n");
    TerminateProcess(process.hProcess, 99);
    ++failures;
  } else {
    GetExitCodeProcess(process.hProcess, &status);
    check(status == 0, "closing the window ends the program with status 0", status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return failures == 0 ? 0 : 1;
}
