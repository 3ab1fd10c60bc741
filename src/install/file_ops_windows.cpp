#include "install/file_ops.h"

#include <windows.h>

#include <algorithm>

#include "install/os_error_text.h"
#include "install/win32_path.h"

namespace elvo {
namespace fs = std::filesystem;

namespace {

Failure fail_last() { return fail(os_error(static_cast<int>(GetLastError()))); }

void close_quietly(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// INVALID_HANDLE_VALUE is -1, as OpenFile has it for a closed file.
HANDLE handle_of(const OpenFile& file) { return reinterpret_cast<HANDLE>(file.native); }

OpenFileHandle adopt(HANDLE handle) { return OpenFileHandle(new OpenFile{reinterpret_cast<std::intptr_t>(handle)}); }

// Others may read, replace or delete a file we hold open, as they may on Linux.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The whole range, 0 to 2^64-1, so no byte of the file escapes the lock.
constexpr DWORD WHOLE_LOW = MAXDWORD;
constexpr DWORD WHOLE_HIGH = MAXDWORD;

}  // namespace

Result<std::string> read_whole_file(const fs::path& file) {
  HANDLE handle = CreateFileW(extended_path(file).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      close_quietly(handle);
      return fail(os_error(static_cast<int>(code)));
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  close_quietly(handle);
  return content;
}

namespace {

// `folder` is in extended form; `root` is the length of its drive or share part, which is never made.
[[nodiscard]] Result<void> create_extended_folders(const std::wstring& folder, std::size_t root) {
  if (folder.size() <= root + 1 || is_folder(folder)) return {};
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  const std::size_t cut = folder.rfind(L'\\');
  if (code == ERROR_PATH_NOT_FOUND && cut != std::wstring::npos && cut > root) {
    if (auto parent = create_extended_folders(folder.substr(0, cut), root); !parent) return parent;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    code = GetLastError();
  }
  // Another creator may have won the race; only a real folder counts.
  if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
  return fail(os_error(static_cast<int>(code)));
}

}  // namespace

Result<void> create_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  const std::wstring extended = extended_path(folder);
  return create_extended_folders(extended, extended_root_length(extended));
}

Result<void> create_new_folder(const fs::path& folder) {
  if (!CreateDirectoryW(extended_path(folder).c_str(), nullptr)) return fail_last();
  return {};
}

void OpenFileDeleter::operator()(OpenFile* file) const {
  close_quietly(handle_of(*file));
  delete file;
}

namespace {

// Removes what is at `name` (extended form) unless it is missing; a read-only file first loses that attribute.
[[nodiscard]] Result<void> remove_for_replacing(const std::wstring& name) {
  if (DeleteFileW(name.c_str())) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return {};
  if (code != ERROR_ACCESS_DENIED || !SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL) ||
      !DeleteFileW(name.c_str()))
    return fail(os_error(static_cast<int>(code)));
  return {};
}

}  // namespace

Result<OpenFileHandle> open_file(const fs::path& file, OpenMode mode, std::uint32_t) {
  // Only the owner's bits matter here, and the owner may always write: no read-only attribute is set.
  const std::wstring name = extended_path(file);
  DWORD share = SHARE_ALL;
  DWORD disposition = CREATE_NEW;
  switch (mode) {
    case OpenMode::CreateNew: break;
    case OpenMode::Replace:
      if (auto removed = remove_for_replacing(name); !removed) return fail(std::move(removed.error()));
      // CREATE_NEW never opens what is already there, link or not; nobody else opens a file being unpacked.
      share = 0;
      break;
    case OpenMode::Truncate: disposition = CREATE_ALWAYS; break;  // others may read the log while it grows
  }
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  return adopt(handle);
}

Result<void> write_all(OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(file), bytes.data(), piece, &written, nullptr)) return fail_last();
    // A write that succeeds with nothing written (a full disk, a pipe that takes nothing) would repeat for ever.
    if (written == 0) return fail(os_error(ERROR_DISK_FULL));
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> sync_file_data(OpenFile& file) {
  if (!FlushFileBuffers(handle_of(file))) return fail_last();
  return {};
}

Result<void> set_modified_time(OpenFile& file, std::int64_t mtime) {
  // FILETIME counts 100 ns steps since 1601; times it cannot hold are clamped (years 1601 to 9999).
  const std::int64_t seconds = std::clamp<std::int64_t>(mtime, -11644473600LL, 253402300799LL);
  const auto ticks = static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL);
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(handle_of(file), nullptr, nullptr, &time)) return fail_last();
  return {};
}

Result<void> close_file(OpenFileHandle file) {
  HANDLE handle = handle_of(*file);
  file->native = -1;
  if (!CloseHandle(handle)) return fail_last();
  return {};
}

bool is_name_taken_code(int code) {
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || code == WSAEADDRINUSE;
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
  // A read-only or hidden source would carry its attributes over to the target.
  const std::wstring source = extended_path(from);
  if (!SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL) ||
      !MoveFileExW(source.c_str(), extended_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail_last();
  }
  return {};
}

// A rename is durable once MoveFileExW has returned; there is no folder to flush on Windows.
void sync_folder(const fs::path&) {}

void remove_file_quietly(const fs::path& file) { DeleteFileW(extended_path(file).c_str()); }

Result<OpenFileHandle> open_lock_file(const fs::path& path) {
  HANDLE handle = CreateFileW(extended_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  return adopt(handle);
}

LockOutcome try_lock(OpenFile& lock, Error* error) {
  OVERLAPPED from_start{};
  if (LockFileEx(handle_of(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, WHOLE_LOW, WHOLE_HIGH,
                 &from_start)) {
    return LockOutcome::Locked;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION) return LockOutcome::WouldBlock;
  if (error != nullptr) *error = os_error(static_cast<int>(code));
  return LockOutcome::Failed;
}

Result<void> unlock(OpenFile& lock) {
  OVERLAPPED from_start{};
  if (!UnlockFileEx(handle_of(lock), 0, WHOLE_LOW, WHOLE_HIGH, &from_start)) return fail_last();
  return {};
}

}  // namespace elvo
