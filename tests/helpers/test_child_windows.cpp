/*
 * Carries out the test program's requests through the Win32 API. Texts and paths are UTF-8 on the
 * caller's side and UTF-16 in the wide calls, so they cross over through one pair of converters.
 * Standard handles are looked up when needed and passed to a started copy, whose output then joins
 * its parent's. A lock lives on an open file handle and lasts until the process ends.
 */
#include <windows.h>
#include <shellapi.h>

#include "test_child.h"

namespace test_child {
namespace {

std::string narrow(const std::wstring& wide) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (wide.empty()) return {};
  // The first call only measures: "é" is one wide unit but two bytes, so the size can't be taken
  // from the input. With an explicit length no terminator is counted.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

void write_to(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  DWORD written = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring own_wide_path() {
  wchar_t buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return std::wstring(buffer, length);
}

}  // namespace

// The narrow argv is in the process code page and can lose characters, so the wide command line is
// split again instead.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.push_back(narrow(args[i]));
  LocalFree(args);
  return result;
}

std::string own_path() { return narrow(own_wide_path()); }

// Needs a name with a four-character ending: "cargo.exe" has 9 characters, the first 5 are kept,
// and the result is "cargo.script".
std::string script_for(const std::string& program) { return program.substr(0, program.size() - 4) + ".script"; }

std::string game_file_name() { return "elvo-windows-x86_64.exe"; }

void write_out(std::string_view bytes) { write_to(STD_OUTPUT_HANDLE, bytes); }
void write_err(std::string_view bytes) { write_to(STD_ERROR_HANDLE, bytes); }
void exit_with(unsigned long code) { ExitProcess(static_cast<UINT>(code)); }
void sleep_ms(unsigned long ms) { Sleep(static_cast<DWORD>(ms)); }

std::optional<std::string> env(const std::string& name) {
  wchar_t value[32768];
  // A length of 0 can mean a missing variable or an empty one, and only the error code tells them
  // apart. Clearing it first keeps an older code from deciding.
  SetLastError(0);
  const DWORD length = GetEnvironmentVariableW(widen(name).c_str(), value, 32768);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return narrow(std::wstring(value, length));
}

std::string current_dir() {
  wchar_t buffer[4096];
  const DWORD length = GetCurrentDirectoryW(4096, buffer);
  return narrow(std::wstring(buffer, length));
}

unsigned long process_id() { return GetCurrentProcessId(); }

std::size_t stdin_bytes() {
  std::size_t total = 0;
  char buffer[4096];
  // A file ends with a successful read of 0 bytes, a closed pipe with a failed read; both end the
  // loop.
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
  return total;
}

std::optional<unsigned long> start_copy(const std::vector<std::string>& commands) {
  const std::wstring own = own_wide_path();
  // Each command quoted: none holds a double quote or ends in a backslash.
  std::wstring line = L"\"" + own + L"\" --args";
  for (const auto& command : commands) line += L" \"" + widen(command) + L"\"";
  // The handles below count only with STARTF_USESTDHANDLES and with inheritance switched on in the
  // call. The line is a mutable string because CreateProcessW may write into it.
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  info.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(own.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &info,
                      &started))
    return std::nullopt;
  // Closing these handles does not stop the new process.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return started.dwProcessId;
}

bool try_lock(const std::string& path) {
  // Sharing everything lets a second process open the file too, so that a conflict shows at the
  // lock as "busy" and not at the open as an error. The handle is not inheritable, so a started
  // copy does not keep the lock.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
  // Offset 0 with both length halves at their maximum covers the whole file, even an empty one.
  OVERLAPPED from_start{};
  if (file == INVALID_HANDLE_VALUE) {
    write_out("error " + std::to_string(GetLastError()) + "\n");
  } else if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start)) {
    write_out("locked\n");
    return true;
  } else {
    write_out(GetLastError() == ERROR_LOCK_VIOLATION ? "busy\n" : "error " + std::to_string(GetLastError()) + "\n");
  }
  return false;
}

bool exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
void make_dir(const std::string& path) { CreateDirectoryW(widen(path).c_str(), nullptr); }
bool copy_self_to(const std::string& target) {
  return CopyFileW(own_wide_path().c_str(), widen(target).c_str(), FALSE) != 0;
}
// A narrow path would be read in the process code page, hence the wide one.
std::ofstream open_out(const std::string& path) { return std::ofstream(widen(path).c_str()); }
std::ifstream open_in(const std::string& path) { return std::ifstream(widen(path).c_str(), std::ios::binary); }

}  // namespace test_child
