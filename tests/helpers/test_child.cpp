// A small real Windows program for the tests: it runs a script of one-line commands, taken from the
// file beside it named like it with ".script" instead of ".exe", or else from its arguments.
// Copied under other names it plays cargo, rustc or the game.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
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

// "\n", "\t", "\\" and "\xHH" in command texts, so scripts can write any byte.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') out += '\n';
    else if (next == 'r') out += '\r';
    else if (next == 't') out += '\t';
    else if (next == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += next;
  }
  return out;
}

void write_to(DWORD which, const std::string& bytes) {
  HANDLE handle = GetStdHandle(which);
  DWORD written = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::vector<std::wstring> arguments() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> result(args, args + count);
  LocalFree(args);
  return result;
}

std::wstring own_path() {
  wchar_t buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return std::wstring(buffer, length);
}

// cargo's "bundle --iso FILE --out DIR": writes the game executable (a copy of this program) into DIR.
int bundle(const std::vector<std::wstring>& args) {
  std::wstring out_dir;
  std::wstring iso;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == L"--out") out_dir = args[i + 1];
    if (args[i] == L"--iso") iso = args[i + 1];
  }
  if (out_dir.empty() || iso.empty() || GetFileAttributesW(iso.c_str()) == INVALID_FILE_ATTRIBUTES) {
    write_to(STD_ERROR_HANDLE, "error: bundle needs --iso FILE --out DIR\n");
    return 2;
  }
  CreateDirectoryW(out_dir.c_str(), nullptr);
  write_to(STD_OUTPUT_HANDLE, "   Compiling elvo v0.1.0\n");
  write_to(STD_ERROR_HANDLE, "    Bundling elvo-windows-x86_64.exe\n");
  const std::wstring target = out_dir + L"\\elvo-windows-x86_64.exe";
  if (!CopyFileW(own_path().c_str(), target.c_str(), FALSE)) return 3;
  // The game it makes leaves a marker in its working folder, as the fixture's game does.
  std::ofstream((out_dir + L"\\elvo-windows-x86_64.script").c_str()) << "touch game-started\n";
  return 0;
}

// Runs one command; returns false to stop (after "exit", which ends the process itself).
void run(const std::string& line, const std::vector<std::wstring>& args) {
  const std::size_t blank = line.find(' ');
  const std::string op = line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
  if (op == "out") write_to(STD_OUTPUT_HANDLE, unescape(rest));
  else if (op == "err") write_to(STD_ERROR_HANDLE, unescape(rest));
  else if (op == "exit") ExitProcess(static_cast<UINT>(std::stoul(rest, nullptr, 0)));
  else if (op == "sleep") Sleep(static_cast<DWORD>(std::stoul(rest)));
  else if (op == "env") {
    wchar_t value[32768];
    SetLastError(0);
    const DWORD length = GetEnvironmentVariableW(widen(rest).c_str(), value, 32768);
    write_to(STD_OUTPUT_HANDLE, length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND
                                    ? "<unset>\n" : narrow(std::wstring(value, length)) + "\n");
  } else if (op == "cwd") {
    wchar_t buffer[4096];
    const DWORD length = GetCurrentDirectoryW(4096, buffer);
    write_to(STD_OUTPUT_HANDLE, narrow(std::wstring(buffer, length)) + "\n");
  } else if (op == "args") {
    for (std::size_t i = 1; i < args.size(); ++i) write_to(STD_OUTPUT_HANDLE, "[" + narrow(args[i]) + "]\n");
  } else if (op == "stdin") {
    // How many bytes standard input holds until its end (the null device: none at once).
    std::size_t total = 0;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
    write_to(STD_OUTPUT_HANDLE, "stdin " + std::to_string(total) + "\n");
  } else if (op == "note") {
    // The working folder and the number of arguments, into a file named by the rest.
    wchar_t buffer[4096];
    const DWORD length = GetCurrentDirectoryW(4096, buffer);
    std::ofstream(widen(rest).c_str()) << narrow(std::wstring(buffer, length)) << "|" << args.size() - 1;
  } else if (op == "pid") {
    std::ofstream(widen(rest).c_str()) << GetCurrentProcessId() << "\n";
  } else if (op == "linger") {
    // "linger MS FILE": leaves a copy of this program sleeping MS milliseconds on our standard handles,
    // as a build step's background server would, and notes its process id in FILE.
    const std::size_t second = rest.find(' ');
    std::wstring line = L"\"" + own_path() + L"\" --args \"sleep " + widen(rest.substr(0, second)) + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    info.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(own_path().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &info, &started)) {
      std::ofstream(widen(rest.substr(second + 1)).c_str()) << started.dwProcessId << "\n";
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    }
  } else if (op == "touch") {
    std::ofstream(widen(rest).c_str()) << "ran\n";
  } else if (op == "flood") {
    // N bytes on stdout and N on stderr, interleaved in pieces, so a reader that drains only one stalls.
    const std::size_t n = std::stoul(rest);
    const std::string piece(4096, 'o'), err_piece(4096, 'e');
    for (std::size_t done = 0; done < n; done += piece.size()) {
      write_to(STD_OUTPUT_HANDLE, piece.substr(0, std::min(piece.size(), n - done)));
      write_to(STD_ERROR_HANDLE, err_piece.substr(0, std::min(piece.size(), n - done)));
    }
  } else if (op == "lock") {
    // Tries the build lock's exact call on a file; prints locked, busy or the error number.
    const std::size_t second = rest.find(' ');
    const std::wstring path = widen(rest.substr(0, second));
    const DWORD hold = second == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(rest.substr(second + 1)));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    OVERLAPPED from_start{};
    if (file == INVALID_HANDLE_VALUE) {
      write_to(STD_OUTPUT_HANDLE, "error " + std::to_string(GetLastError()) + "\n");
    } else if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start)) {
      write_to(STD_OUTPUT_HANDLE, "locked\n");
      Sleep(hold);
    } else {
      write_to(STD_OUTPUT_HANDLE, GetLastError() == ERROR_LOCK_VIOLATION ? "busy\n"
                                      : "error " + std::to_string(GetLastError()) + "\n");
    }
  } else if (op == "bundle") {
    ExitProcess(static_cast<UINT>(bundle(args)));
  } else if (op == "version") {
    // "--version" answers with this text; anything else falls through to the next command.
    if (args.size() > 1 && args[1] == L"--version") {
      write_to(STD_OUTPUT_HANDLE, unescape(rest));
      ExitProcess(0);
    }
  }
}

}  // namespace

int main() {
  const std::vector<std::wstring> args = arguments();
  std::vector<std::string> script;
  std::wstring script_file = own_path();
  script_file = script_file.substr(0, script_file.size() - 4) + L".script";
  // "--args" first: the commands are the other arguments, whatever file lies beside the program.
  if (args.size() > 1 && args[1] == L"--args") {
    for (std::size_t i = 2; i < args.size(); ++i) script.push_back(narrow(args[i]));
  } else if (std::ifstream in(script_file.c_str(), std::ios::binary); in) {
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) script.push_back(line);
    }
  } else {
    for (std::size_t i = 1; i < args.size(); ++i) script.push_back(narrow(args[i]));
  }
  for (const auto& line : script) run(line, args);
  return 0;
}
