// File-system primitives whose form differs per platform, and the open file. Errors are plain system errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "install/error.h"

namespace elvo {

// The whole content of a regular file as bytes; a folder, device or pipe in its place is an error.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& file);

// Creates `folder` and every missing parent; an existing folder is fine.
[[nodiscard]] Result<void> create_folders(const std::filesystem::path& folder);

// Creates a new folder; fails (is_name_taken_code) when the name exists.
[[nodiscard]] Result<void> create_new_folder(const std::filesystem::path& folder);

// An open file: the system's descriptor (POSIX) or HANDLE (Windows), -1 once closed. The handle below
// owns one and closes it when it goes: the one handle type for every file the engine writes.
struct OpenFile {
  std::intptr_t native = -1;
};
struct OpenFileDeleter { void operator()(OpenFile*) const; };
using OpenFileHandle = std::unique_ptr<OpenFile, OpenFileDeleter>;

// How open_file opens a file for writing; every mode creates the file when it is missing.
enum class OpenMode {
  CreateNew,  // a new file; fails (is_name_taken_code) when the name exists
  Replace,    // removes a file already there (not a folder, never following a link), then creates it
  Truncate,   // opens or creates it and empties it; others may read it as it grows (the build log)
};

// Opens `file` for writing; `permissions` are the POSIX mode bits of a created file (Windows has none).
// The system error on failure.
[[nodiscard]] Result<OpenFileHandle> open_file(const std::filesystem::path& file, OpenMode mode,
                                 std::uint32_t permissions = 0666);

// Writes all of `bytes`, retrying short and interrupted writes; a write that takes nothing ends it as a
// full disk (ENOSPC / ERROR_DISK_FULL) instead of repeating for ever.
[[nodiscard]] Result<void> write_all(OpenFile& file, std::string_view bytes);

// Writes the file's data through to the device.
[[nodiscard]] Result<void> sync_file_data(OpenFile& file);

// Sets the modification time (seconds since 1970; Windows clamps to the years 1601 to 9999).
[[nodiscard]] Result<void> set_modified_time(OpenFile& file, std::int64_t mtime);

// Closes the file now, reporting what the close reports.
[[nodiscard]] Result<void> close_file(OpenFileHandle file);

// True for the codes that mean "that name is already taken" when creating exclusively.
bool is_name_taken_code(int code);

// Replaces `to` with `from` in one step (MoveFileExW REPLACE_EXISTING / rename(2)).
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename inside `folder` durable (fsync of the folder on Linux; nothing on Windows). Best effort.
void sync_folder(const std::filesystem::path& folder);

// Removes a file, ignoring failure (for cleaning up after another failure).
void remove_file_quietly(const std::filesystem::path& file);

// An exclusive, non-blocking whole-file lock ("build.lock") is held on an open file.
// Opens (creating) the lock file for reading and writing; the system error on failure.
[[nodiscard]] Result<OpenFileHandle> open_lock_file(const std::filesystem::path& path);

enum class LockOutcome { Locked, WouldBlock, Failed };
// Tries to lock without waiting; `error` is filled for Failed. The lock also ends when the handle
// is destroyed or the process dies.
LockOutcome try_lock(OpenFile& lock, Error* error = nullptr);

// Releases the lock; the system error on failure. Closing happens when the handle is destroyed.
[[nodiscard]] Result<void> unlock(OpenFile& lock);

}  // namespace elvo
