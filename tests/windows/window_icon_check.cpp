// Starts elvo-launcher.exe (first argument) and holds its window open beside a peer window whose class
// has the system's generic icon and nothing else, which is what Qt's Windows platform registers when the
// executable has no resource named IDI_ICON1. Checks that no icon is set on the launcher's window, prints
// "ready", and waits until the file named by the second argument exists, so that
// tests/windows/window-icon-test.sh can compare the icons the X server got for both windows. Then closes
// the launcher's window, which must end it with status 0. The launcher's normal start asks for the latest
// release, so every proxy variable points at a closed port on 127.0.0.1: nothing leaves the machine.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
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
  if (owner == search->process_id && IsWindowVisible(window) &&
      std::wstring(title, length > 0 ? length : 0) == L"Elvo Launcher") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

DWORD_PTR icon_of(HWND window, WPARAM which) {
  DWORD_PTR icon = 0;
  SendMessageTimeoutW(window, WM_GETICON, which, 0, SMTO_ABORTIFHUNG, 5000, &icon);
  return icon;
}

void pump_messages_for(DWORD milliseconds) {
  const DWORD end = GetTickCount() + milliseconds;
  MSG message;
  while (GetTickCount() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
}

HWND open_peer_window() {
  WNDCLASSEXW peer{};
  peer.cbSize = sizeof peer;
  peer.lpfnWndProc = DefWindowProcW;
  peer.hInstance = GetModuleHandleW(nullptr);
  peer.hIcon = static_cast<HICON>(LoadImageW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION), IMAGE_ICON, 0, 0,
                                             LR_DEFAULTSIZE | LR_SHARED));
  peer.lpszClassName = L"ElvoIconPeer";
  RegisterClassExW(&peer);
  HWND window = CreateWindowExW(0, L"ElvoIconPeer", L"elvo-icon-peer", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                nullptr, peer.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::printf("usage: elvo-window-icon-check LAUNCHER.exe DONE_FILE\n");
    return 2;
  }
  const std::wstring launcher = argv[1];
  const std::filesystem::path done_file = argv[2];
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
  check(icon_of(window, ICON_BIG) == 0, "no large icon set on the launcher's window");
  check(icon_of(window, ICON_SMALL) == 0, "no small icon set on the launcher's window");

  HWND peer = open_peer_window();
  pump_messages_for(500);
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 3000 && !std::filesystem::exists(done_file); ++i) pump_messages_for(20);
  check(std::filesystem::exists(done_file), "the icon comparison ended within 60 s");
  DestroyWindow(peer);

  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD status = 1;
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    check(false, "the launcher ends within 30 s of the close request");
    TerminateProcess(process.hProcess, 99);
  } else {
    GetExitCodeProcess(process.hProcess, &status);
    check(status == 0, "closing the window ends the launcher with status 0");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return failures == 0 ? 0 : 1;
}
