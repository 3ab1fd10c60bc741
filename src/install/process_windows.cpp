#include "install/process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwctype>

#include "install/environment.h"
#include "install/win32_path.h"
#include "install/win32_text.h"

namespace elvo {
namespace fs = std::filesystem;
namespace {

Failure fail_last() { return fail(os_error(static_cast<int>(GetLastError()))); }

// An owned kernel handle, closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  bool open() const { return handle_ != nullptr; }
  void close() {
    if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read;
  Handle write;
};

// Neither end is inheritable; the child's end is made so only for the moment of the start.
[[nodiscard]] Result<Pipe> make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return fail_last();
  return Pipe{Handle(read), Handle(write)};
}

[[nodiscard]] Result<Handle> duplicate(HANDLE source, bool inheritable) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, inheritable ? TRUE : FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return fail_last();
  }
  return Handle(copy);
}

bool is_file(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(extended_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The program's file name: ".exe" is appended unless the name already ends in it.
std::string executable_name(const std::string& program) {
  if (program.size() >= 4 && lower(widen(program.substr(program.size() - 4))) == L".exe") return program;
  return program + ".exe";
}

std::optional<std::string> get_variable(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return narrow(value);
}

fs::path launcher_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

fs::path system_folder(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return fs::path(std::wstring(buffer, length));
}

UINT windows_folder_query(LPWSTR buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }
UINT system_folder_query(LPWSTR buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }

// The PATH the child will see: its own setting when the command sets one, else the launcher's.
std::string child_search_path(const ProcessCommand& command) {
  for (auto it = command.env_set.rbegin(); it != command.env_set.rend(); ++it)
    if (lower(widen(it->first)) == L"path") return it->second;
  return get_variable(L"PATH").value_or("");
}

// Where a bare name is looked for: the child's PATH, the launcher's folder, the system folder, the
// Windows folder, then the launcher's own PATH.
std::optional<fs::path> resolve_bare_name(const ProcessCommand& command) {
  if (auto found = find_program(command.program, child_search_path(command))) return found;
  const std::string name = executable_name(command.program);
  for (const fs::path& folder : {launcher_folder(), system_folder(system_folder_query),
                                 system_folder(windows_folder_query)}) {
    if (!folder.empty() && is_file(folder / fs::path(widen(name)))) return folder / fs::path(widen(name));
  }
  return find_program(command.program, get_variable(L"PATH").value_or(""));
}

// One argument as CommandLineToArgvW and the C runtime will read it back.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The launcher's environment block with the command's variables laid over it (names compare without
// case, as Windows does; a later setting wins). Empty when nothing changes, so the child inherits.
std::wstring environment_block(const ProcessCommand& command) {
  if (command.env_set.empty()) return {};
  std::vector<std::pair<std::wstring, std::wstring>> settings;
  for (const auto& [name, value] : command.env_set) settings.emplace_back(widen(name), widen(value));
  auto overridden = [&](std::wstring_view entry) {
    // "=C:=C:\x" entries name a drive's current folder; their name starts after the first "=".
    const std::size_t equals = entry.find(L'=', 1);
    const std::wstring name = lower(std::wstring(entry.substr(0, equals)));
    for (const auto& setting : settings)
      if (lower(setting.first) == name) return true;
    return false;
  };
  std::wstring block;
  if (wchar_t* inherited = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
      if (!overridden(entry)) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(inherited);
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    bool set_again_later = false;
    for (std::size_t j = i + 1; j < settings.size(); ++j)
      if (lower(settings[j].first) == lower(settings[i].first)) set_again_later = true;
    if (!set_again_later) block.append(settings[i].first + L"=" + settings[i].second).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

struct StandardHandles {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

// The launcher's own standard handle as an inheritable copy, or none (a windowed program may have none).
Handle inherited_copy(DWORD which) {
  HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  auto copy = duplicate(own, true);
  return copy ? std::move(*copy) : Handle();
}

struct Started {
  Handle process;
};

// Starts the command; `out`/`err` of nullptr leave that stream inherited. Only the standard handles
// are inherited by the child, through an explicit handle list.
[[nodiscard]] Result<Started> start(const ProcessCommand& command, HANDLE out, HANDLE err, bool keep_process) {
  fs::path program = fs::path(widen(command.program));
  if (command.program.find_first_of("/\\") == std::string::npos) {
    auto found = resolve_bare_name(command);
    if (!found) return fail(PROGRAM_NOT_FOUND_TEXT);
    program = *found;
  }
  std::error_code ignored;
  if (auto absolute = fs::absolute(program, ignored); !ignored) program = absolute;
  // A missing program is "file not found", also when a folder on its way is missing too.
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) return fail(os_error(ERROR_FILE_NOT_FOUND));
  }

  std::wstring line;
  append_quoted(line, widen(command.program));
  for (const auto& arg : command.args) {
    line += L' ';
    append_quoted(line, widen(arg));
  }
  const std::wstring environment = environment_block(command);

  Handle null_in;
  if (command.stdin_null) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    null_in = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr));
    if (!null_in.open()) return fail_last();
  }
  Handle own_in = command.stdin_null ? Handle() : inherited_copy(STD_INPUT_HANDLE);
  Handle own_out = out != nullptr ? Handle() : inherited_copy(STD_OUTPUT_HANDLE);
  Handle own_err = err != nullptr ? Handle() : inherited_copy(STD_ERROR_HANDLE);
  StandardHandles handles{command.stdin_null ? null_in.get() : own_in.get(), out != nullptr ? out : own_out.get(),
                          err != nullptr ? err : own_err.get()};

  std::vector<HANDLE> inherit;
  for (HANDLE h : {handles.in, handles.out, handles.err})
    if (h != nullptr && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = handles.in;
  info.StartupInfo.hStdOutput = handles.out;
  info.StartupInfo.hStdError = handles.err;
  std::vector<char> attribute_storage;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size)) return fail_last();
    if (!UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD code = GetLastError();
      DeleteProcThreadAttributeList(info.lpAttributeList);
      return fail(os_error(static_cast<int>(code)));
    }
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (info.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (command.no_window) flags |= CREATE_NO_WINDOW;
  std::wstring working_dir = command.working_dir ? command.working_dir->wstring() : std::wstring();
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE, flags,
      environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()),
      working_dir.empty() ? nullptr : working_dir.c_str(), &info.StartupInfo, &process);
  const DWORD code = GetLastError();
  if (info.lpAttributeList != nullptr) DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!created) return fail(os_error(static_cast<int>(code)));
  CloseHandle(process.hThread);
  Handle process_handle(process.hProcess);
  if (!keep_process) process_handle.close();
  return Started{std::move(process_handle)};
}

[[nodiscard]] Result<ExitStatus> wait_process(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return fail_last();
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail_last();
  return ExitStatus{code, 0};
}

// One read; the end of the pipe (all writers gone) reads as 0.
[[nodiscard]] Result<std::size_t> read_pipe(HANDLE pipe, char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(pipe, buffer, wanted, &got, nullptr)) return got;
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return fail_last();
}

// What an anonymous pipe holds now, without waiting; `ended` once every writer is gone and it is empty.
struct Waiting {
  bool ended = false;
  std::size_t bytes = 0;
};

[[nodiscard]] Result<Waiting> bytes_waiting(HANDLE pipe) {
  DWORD available = 0;
  if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return Waiting{false, available};
  if (GetLastError() == ERROR_BROKEN_PIPE) return Waiting{true, 0};
  return fail_last();
}

using Clock = std::chrono::steady_clock;

// An anonymous pipe has no timed read, so an empty one is looked at again after this long.
constexpr DWORD PIPE_CHECK_MS = 20;

// Notes the started child's exit, and from then on the moment its output stops being waited for.
class ExitWatch {
 public:
  ExitWatch(HANDLE process, std::chrono::milliseconds grace) : process_(process), grace_(grace) {}

  // Looks for the exit without waiting.
  void check() { note(WaitForSingleObject(process_, 0) == WAIT_OBJECT_0); }
  // Waits a little while the pipes are empty; until the exit, on the process itself.
  void pause() {
    if (exited_) {
      Sleep(PIPE_CHECK_MS);
    } else {
      note(WaitForSingleObject(process_, PIPE_CHECK_MS) == WAIT_OBJECT_0);
    }
  }
  bool grace_over() const { return exited_ && Clock::now() >= stop_at_; }

 private:
  void note(bool exited) {
    if (!exited || exited_) return;
    exited_ = true;
    stop_at_ = Clock::now() + grace_;
  }
  HANDLE process_;
  std::chrono::milliseconds grace_;
  bool exited_ = false;
  Clock::time_point stop_at_{};
};

// Reads what the pipe holds now into `into`; closes it at its end or when `last` (the grace is over).
std::optional<Error> read_waiting(Handle& pipe, std::string& into, bool last) {
  auto waiting = bytes_waiting(pipe.get());
  if (!waiting) return waiting.error();
  std::array<char, 65536> buffer;
  for (std::size_t left = waiting->bytes; left > 0;) {
    auto got = read_pipe(pipe.get(), buffer.data(), std::min(left, buffer.size()));
    if (!got) return got.error();
    if (*got == 0) break;
    into.append(buffer.data(), *got);
    left -= *got;
  }
  if (waiting->ended || last) pipe.close();
  return std::nullopt;
}

// Makes a pipe end inheritable just for the start; the launcher's copy is closed right after.
bool make_inheritable(HANDLE handle) { return SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT); }

}  // namespace

struct OutputPipe {
  Handle read;
  Handle write;
  Handle write_duplicate;
};

void PipeDeleter::operator()(OutputPipe* pipe) const { delete pipe; }

struct PipedChild {
  Handle process;
  Handle read;
  std::optional<ExitStatus> status;
  ExitWatch watch;
  // Set when the grace is over: what the pipe held then and has not been read yet.
  std::optional<std::size_t> left_after_grace;
};

void ChildDeleter::operator()(PipedChild* child) const {
  if (child->process.open() && !child->status) {
    child->read.close();
    ignore_failure(wait_process(child->process.get()));  // nobody asks for the status any more
  }
  delete child;
}

std::optional<fs::path> find_program(const std::string& program, const std::string& search_path) {
  const fs::path name(widen(executable_name(program)));
  for (const auto& entry : split_search_path(search_path)) {
    if (entry.empty()) continue;
    const fs::path candidate = fs::path(widen(entry)) / name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<CollectedOutput> run_and_collect(const ProcessCommand& command) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  if (!make_inheritable(out_pipe->write.get()) || !make_inheritable(err_pipe->write.get())) return fail_last();
  auto started = start(command, out_pipe->write.get(), err_pipe->write.get(), true);
  // Our copies of the write ends must go, or the reads below would never see the end.
  out_pipe->write.close();
  err_pipe->write.close();
  if (!started) return fail(started.error());

  // Both pipes are looked at in turn, so a child filling either one never stalls.
  CollectedOutput collected;
  ExitWatch watch(started->process.get(), command.output_grace);
  std::optional<Error> failure;
  const std::array<std::pair<Handle*, std::string*>, 2> streams{{{&out_pipe->read, &collected.out},
                                                                 {&err_pipe->read, &collected.err}}};
  while (!failure && (out_pipe->read.open() || err_pipe->read.open())) {
    watch.check();
    const bool last = watch.grace_over();
    const std::size_t before = collected.out.size() + collected.err.size();
    for (const auto& [pipe, into] : streams) {
      if (!pipe->open()) continue;
      failure = read_waiting(*pipe, *into, last);
      if (failure) break;
    }
    if (!last && collected.out.size() + collected.err.size() == before) watch.pause();
  }
  out_pipe->read.close();
  err_pipe->read.close();
  auto status = wait_process(started->process.get());
  if (!status) return fail(status.error());
  if (failure) return fail(*failure);
  collected.status = *status;
  return collected;
}

Result<void> start_detached(const ProcessCommand& command) {
  auto started = start(command, nullptr, nullptr, false);
  if (!started) return fail(started.error());
  return {};
}

Result<OutputPipeHandle> make_output_pipe() {
  auto pipe = make_pipe();
  if (!pipe) return fail(pipe.error());
  auto write_duplicate = duplicate(pipe->write.get(), false);
  if (!write_duplicate) return fail(write_duplicate.error());
  return OutputPipeHandle(new OutputPipe{std::move(pipe->read), std::move(pipe->write), std::move(*write_duplicate)});
}

Result<PipedChildHandle> start_piped(const ProcessCommand& command, OutputPipeHandle pipe) {
  Result<Started> started = fail(os_error(ERROR_INVALID_HANDLE));
  if (make_inheritable(pipe->write.get()) && make_inheritable(pipe->write_duplicate.get())) {
    started = start(command, pipe->write.get(), pipe->write_duplicate.get(), true);
  } else {
    started = fail_last();
  }
  // Only the child may hold the write ends now, so the pipe ends when it (and its heirs) are done.
  pipe->write.close();
  pipe->write_duplicate.close();
  if (!started) return fail(started.error());
  const HANDLE process = started->process.get();
  return PipedChildHandle(new PipedChild{std::move(started->process), std::move(pipe->read), std::nullopt,
                                         ExitWatch(process, command.output_grace), std::nullopt});
}

Result<std::size_t> read_output(PipedChild& child, std::span<char> buffer) {
  if (!child.read.open()) return 0;
  for (;;) {
    child.watch.check();
    if (!child.left_after_grace && child.watch.grace_over()) {
      auto waiting = bytes_waiting(child.read.get());
      if (!waiting) return fail(waiting.error());
      child.left_after_grace = waiting->bytes;
    }
    if (child.left_after_grace) {
      std::size_t& left = *child.left_after_grace;
      if (left == 0) return 0;
      auto got = read_pipe(child.read.get(), buffer.data(), std::min(left, buffer.size()));
      if (got) left = *got == 0 ? 0 : left - *got;
      return got;
    }
    auto waiting = bytes_waiting(child.read.get());
    if (!waiting) return fail(waiting.error());
    if (waiting->ended) return 0;
    if (waiting->bytes > 0) return read_pipe(child.read.get(), buffer.data(), std::min(waiting->bytes, buffer.size()));
    child.watch.pause();
  }
}

Result<ExitStatus> wait_for_exit(PipedChild& child) {
  child.read.close();
  if (child.status) return *child.status;
  auto status = wait_process(child.process.get());
  if (!status) return fail(status.error());
  child.status = *status;
  return *status;
}

}  // namespace elvo
