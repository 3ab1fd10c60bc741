/*
 * Does folder work through Win32: makes folders, lists them, resolves links, and removes single
 * entries or whole trees. The public functions turn their path into extended form with
 * extended_path and pass it to helpers that work on wide strings; whole paths go back to the
 * caller through plain_path. Failures carry a Win32 error code, which has to be fetched before
 * another system call can replace it. Links are judged by their own attributes except where the
 * target is opened.
 */
#include "install/folder_ops.h"

#include <windows.h>

#include <string>

#include "install/os_error_text.h"
#include "install/win32_path.h"

namespace elvo {
namespace fs = std::filesystem;

namespace {

Failure fail_code(DWORD code) { return fail(os_error(static_cast<int>(code))); }
// Belongs straight after the failed call, since a later Win32 call may overwrite the thread's last
// error.
Failure fail_last() { return fail_code(GetLastError()); }

bool is_gone(DWORD code) { return is_not_found_code(static_cast<int>(code)); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The entry's own attributes (a link's, not its target's).
DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// False for junctions and folder links, which carry the directory bit too; this keeps
// remove_extended_tree from walking through a link into its target.
bool is_real_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Opens what `path` names, links followed, for reading its attributes only (also a folder).
HANDLE open_target(const std::wstring& path) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The caller closes the handle.
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// Names in an extended folder path, without "." and "..".
[[nodiscard]] Result<std::vector<std::wstring>> names_in(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return fail_last();
  std::vector<std::wstring> names;
  // FindFirstFileExW has already filled in the first entry, so it is used before the next is asked
  // for.
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
    if (!FindNextFileW(search, &found)) break;
  }
  // Saved before FindClose can overwrite it. Any code but ERROR_NO_MORE_FILES means the list is
  // incomplete, so it is dropped.
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return fail_code(code);
  return names;
}

// A link to a folder goes to RemoveDirectoryW, which removes the link and leaves its target. A
// folder that still has entries fails.
[[nodiscard]] Result<void> remove_extended_entry(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!RemoveDirectoryW(path.c_str())) return fail_last();
    return {};
  }
  if (DeleteFileW(path.c_str())) return {};
  // Kept so that a failed retry reports the first error.
  const DWORD code = GetLastError();
  // A read-only file cannot be deleted until its attributes are normal.
  if (code != ERROR_ACCESS_DENIED || !SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) ||
      !DeleteFileW(path.c_str()))
    return fail_code(code);
  return {};
}

// Works depth first, because RemoveDirectoryW takes only empty folders: for a\b\c the order is c,
// b, a. A missing path is success; the first failure stops the walk with earlier removals done.
[[nodiscard]] Result<void> remove_extended_tree(const std::wstring& path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_gone(GetLastError())) return {};
    return fail_last();
  }
  if (is_real_folder(attributes)) {
    auto names = names_in(path);
    if (!names) return fail(std::move(names.error()));
    for (const auto& name : *names)
      if (auto removed = remove_extended_tree(path + L"\\" + name); !removed) return removed;
  }
  return remove_extended_entry(path, attributes);
}

}  // namespace

Result<fs::path> absolute_path(const fs::path& path) {
  if (path.empty()) return fail_code(ERROR_PATH_NOT_FOUND);
  return plain_path(extended_path(path));
}

// True when this call made the folder, false when one was there already. A missing parent is an
// error.
Result<bool> create_folder(const fs::path& folder) {
  const std::wstring name = extended_path(folder);
  if (CreateDirectoryW(name.c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  const DWORD attributes = attributes_of(name);
  // A file of that name is a failure, while a link to a folder counts as a folder.
  if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  return fail_code(code);
}

Result<fs::path> resolve_links(const fs::path& path) {
  const std::wstring name = extended_path(path);
  if (attributes_of(name) == INVALID_FILE_ATTRIBUTES) return fail_last();
  // With no link on the way the path is its own resolution. That spares asking the system for the final
  // path, which Wine cannot give beyond 260 characters.
  bool linked = false;
  // Tests each longer prefix below the root: for a\b there, first a, then a\b. At npos, substr
  // yields the whole name, which is tested before the loop breaks.
  for (std::size_t cut = name.find(L'\\', extended_root_length(name) + 1); !linked; cut = name.find(L'\\', cut + 1)) {
    const DWORD attributes = attributes_of(name.substr(0, cut));
    linked = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (cut == std::wstring::npos) break;
  }
  if (!linked) return plain_path(name);
  HANDLE handle = open_target(name);
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  std::wstring resolved(1024, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const DWORD code = GetLastError();
      CloseHandle(handle);
      return fail_code(code);
    }
    // On success the length leaves out the terminating null, so it is below the buffer size.
    // Otherwise it is the size needed, and the call is repeated with a larger buffer.
    if (length < resolved.size()) {
      resolved.resize(length);
      break;
    }
    resolved.resize(length + 1);
  }
  CloseHandle(handle);
  return plain_path(resolved);
}

// A link with a missing target still exists here; any failure to read attributes counts as absent.
bool entry_exists(const fs::path& path) { return attributes_of(extended_path(path)) != INVALID_FILE_ATTRIBUTES; }

bool is_regular_file_at(const fs::path& path) {
  const std::wstring name = extended_path(path);
  DWORD attributes = attributes_of(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: what it points to decides.
    HANDLE handle = open_target(name);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(handle, &info);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    attributes = known ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
  }
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

// Gives bare names, not joined to the folder.
Result<std::vector<fs::path>> folder_entry_names(const fs::path& folder) {
  auto names = names_in(extended_path(folder));
  if (!names) return fail(std::move(names.error()));
  std::vector<fs::path> paths;
  for (auto& name : *names) paths.emplace_back(std::move(name));
  return paths;
}

// An entry that is already gone counts as removed.
Result<void> remove_entry(const fs::path& path) {
  const std::wstring name = extended_path(path);
  const DWORD attributes = attributes_of(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_gone(GetLastError())) return {};
    return fail_last();
  }
  return remove_extended_entry(name, attributes);
}

Result<void> remove_tree(const fs::path& path) { return remove_extended_tree(extended_path(path)); }

}  // namespace elvo
