#include "install/folder_handle.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <optional>
#include <string>

#include "install/os_error_text.h"
#include "install/win32_path.h"
#include "install/wide_text.h"

namespace elvo {
namespace fs = std::filesystem;

namespace {

// Creating relative to an open folder is only in the native API (ntdll, always loaded; Wine has it too).
using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

struct Native {
  NtCreateFileFn create = nullptr;
  RtlNtStatusToDosErrorFn to_dos = nullptr;
};

const Native& native() {
  static const Native n = [] {
    Native found;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      found.create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
      found.to_dos = reinterpret_cast<RtlNtStatusToDosErrorFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return n;
}

constexpr NTSTATUS OK = 0;
constexpr NTSTATUS NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121);

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The create options of every open here: waits for its own I/O, and never follows a link unless told.
constexpr ULONG SYNCHRONOUS = 0x00000020;     // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG NON_DIRECTORY = 0x00000040;   // FILE_NON_DIRECTORY_FILE
constexpr ULONG FOR_BACKUP = 0x00004000;      // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG OWN_REPARSE = 0x00200000;     // FILE_OPEN_REPARSE_POINT
constexpr ULONG FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

Failure fail_code(DWORD code) { return fail(os_error(static_cast<int>(code))); }

DWORD dos_code(NTSTATUS status) {
  if (native().to_dos == nullptr) return ERROR_GEN_FAILURE;
  return native().to_dos(status);
}

HANDLE handle_of(const OpenFolder& folder) { return reinterpret_cast<HANDLE>(folder.native); }

FolderHandle adopt(HANDLE handle) { return FolderHandle(new OpenFolder{reinterpret_cast<std::intptr_t>(handle)}); }

// Opens or creates `name` in `root` by the native call; the handle, or INVALID_HANDLE_VALUE with `status`.
HANDLE create_at(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG attributes, ULONG share,
                 ULONG disposition, ULONG options, NTSTATUS& status) {
  if (native().create == nullptr) {
    status = static_cast<NTSTATUS>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  // Names are matched as CreateFileW matches them: regardless of case.
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  status = native().create(&handle, access, &object, &io, nullptr, attributes, share, disposition, options | SYNCHRONOUS,
                           nullptr, 0);
  return status == OK ? handle : INVALID_HANDLE_VALUE;
}

bool is_reparse_point(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A name longer than one UNICODE_STRING holds is no name a folder can have.
[[nodiscard]] Result<std::wstring> component(std::string_view name) {
  std::wstring wide = path_from_utf8(name).native();
  if (wide.size() > 32767) return fail_code(ERROR_FILENAME_EXCED_RANGE);
  return wide;
}

// Removes the file `name` in `folder` (a link itself, never a folder) so that it can be made anew;
// nothing there is fine. A read-only file first loses that attribute.
[[nodiscard]] Result<void> remove_for_replacing(HANDLE folder, const std::wstring& name) {
  NTSTATUS status = OK;
  HANDLE file = create_at(folder, name, DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, 0, SHARE_ALL, FILE_OPEN,
                          NON_DIRECTORY | OWN_REPARSE, status);
  if (file == INVALID_HANDLE_VALUE) {
    if (status == NAME_NOT_FOUND) return {};
    // As DeleteFileW answers for a folder.
    if (status == FILE_IS_A_DIRECTORY) return fail_code(ERROR_ACCESS_DENIED);
    return fail_code(dos_code(status));
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  bool removed = SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
  DWORD code = removed ? ERROR_SUCCESS : GetLastError();
  if (!removed && code == ERROR_ACCESS_DENIED) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    removed = SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
              SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
  }
  CloseHandle(file);
  if (!removed) return fail_code(code);
  return {};
}

// The length of the Unix path that Wine makes of `extended`; nothing on Windows itself. The last one
// asked is kept: every entry asks about the same target.
std::optional<std::size_t> unix_length(const std::wstring& extended) {
  using UnixNameFn = char*(CDECL*)(LPCWSTR);
  static const auto to_unix = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return std::nullopt;
  thread_local std::wstring asked;
  thread_local std::optional<std::size_t> answer;
  if (asked != extended) {
    char* name = to_unix(extended.c_str());
    answer = name == nullptr ? std::nullopt : std::optional<std::size_t>(std::strlen(name));
    if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
    asked = extended;
  }
  return answer;
}

}  // namespace

void OpenFolderDeleter::operator()(OpenFolder* folder) const {
  if (folder->native != -1) CloseHandle(handle_of(*folder));
  delete folder;
}

Result<FolderHandle> open_folder(const fs::path& folder) {
  HANDLE handle = CreateFileW(extended_path(folder).c_str(), FOLDER_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_code(GetLastError());
  return adopt(handle);
}

Result<FolderAt> make_folder_at(const OpenFolder& parent, std::string_view name) {
  auto wide = component(name);
  if (!wide) return fail(std::move(wide.error()));
  NTSTATUS status = OK;
  HANDLE made = create_at(handle_of(parent), *wide, FOLDER_ACCESS, FILE_ATTRIBUTE_NORMAL, SHARE_ALL, FILE_CREATE,
                          FILE_DIRECTORY_FILE | FOR_BACKUP | OWN_REPARSE, status);
  if (made != INVALID_HANDLE_VALUE) return FolderAt{adopt(made), true, false};
  if (status != NAME_COLLISION) return fail_code(dos_code(status));
  // Whatever is there now is opened as itself; a link or junction is followed only knowingly, below.
  HANDLE there = create_at(handle_of(parent), *wide, FOLDER_ACCESS, 0, SHARE_ALL, FILE_OPEN,
                           FILE_DIRECTORY_FILE | FOR_BACKUP | OWN_REPARSE, status);
  if (there == INVALID_HANDLE_VALUE) {
    if (status == NOT_A_DIRECTORY) return fail_code(ERROR_ALREADY_EXISTS);
    return fail_code(dos_code(status));
  }
  if (!is_reparse_point(there)) return FolderAt{adopt(there), false, false};
  CloseHandle(there);
  HANDLE followed = create_at(handle_of(parent), *wide, FOLDER_ACCESS, 0, SHARE_ALL, FILE_OPEN,
                              FILE_DIRECTORY_FILE | FOR_BACKUP, status);
  if (followed == INVALID_HANDLE_VALUE) return fail_code(ERROR_ALREADY_EXISTS);
  return FolderAt{adopt(followed), false, true};
}

Result<fs::path> folder_location(const OpenFolder& folder) {
  std::wstring resolved(1024, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle_of(folder), resolved.data(),
                                                   static_cast<DWORD>(resolved.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fail_code(GetLastError());
    if (length < resolved.size()) {
      resolved.resize(length);
      return plain_path(resolved);
    }
    resolved.resize(length + 1);
  }
}

Result<OpenFileHandle> replace_file_at(const OpenFolder& folder, std::string_view name, std::uint32_t) {
  auto wide = component(name);
  if (!wide) return fail(std::move(wide.error()));
  // Only the owner's bits matter here, and the owner may always write: no read-only attribute is set.
  // Nobody else opens a file being unpacked; FILE_CREATE never opens what is already there, link or not.
  constexpr ACCESS_MASK ACCESS = GENERIC_WRITE | SYNCHRONIZE;
  constexpr ULONG OPTIONS = NON_DIRECTORY | OWN_REPARSE;
  NTSTATUS status = OK;
  HANDLE file = create_at(handle_of(folder), *wide, ACCESS, FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE, OPTIONS, status);
  if (file == INVALID_HANDLE_VALUE && status == NAME_COLLISION) {
    if (auto removed = remove_for_replacing(handle_of(folder), *wide); !removed) return fail(std::move(removed.error()));
    file = create_at(handle_of(folder), *wide, ACCESS, FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE, OPTIONS, status);
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (status == FILE_IS_A_DIRECTORY) return fail_code(ERROR_ACCESS_DENIED);
    return fail_code(dos_code(status));
  }
  return OpenFileHandle(new OpenFile{reinterpret_cast<std::intptr_t>(file)});
}

bool entry_exists_at(const OpenFolder& folder, std::string_view name) {
  auto wide = component(name);
  if (!wide) return false;
  NTSTATUS status = OK;
  HANDLE there = create_at(handle_of(folder), *wide, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, SHARE_ALL, FILE_OPEN,
                           FOR_BACKUP | OWN_REPARSE, status);
  if (there != INVALID_HANDLE_VALUE) {
    CloseHandle(there);
    return true;
  }
  // Held open by a writer, or otherwise there but not to be opened now.
  return status != NAME_NOT_FOUND && status != PATH_NOT_FOUND;
}

Result<void> check_path_length(const fs::path& target, std::string_view below) {
  const std::wstring root = extended_path(target);
  // Under Wine a path ends as a Unix path, which its path calls take up to 4096 bytes; past that they
  // answer ERROR_GEN_FAILURE.
  if (auto unix = unix_length(root)) {
    if (*unix + 1 + below.size() + 1 > 4096) return fail_code(ERROR_GEN_FAILURE);
    return {};
  }
  // UTF-8 never takes fewer bytes than UTF-16 takes units: only a long path needs counting.
  constexpr std::size_t LIMIT = 32767;
  if (root.size() + 1 + below.size() < LIMIT) return {};
  if (root.size() + 1 + path_from_utf8(below).native().size() < LIMIT) return {};
  return fail_code(ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace elvo
