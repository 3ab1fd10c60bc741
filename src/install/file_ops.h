// File-system primitives whose form differs per platform. Errors are plain system errors.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "install/error.h"

namespace elvo {

// The whole content of a regular file as bytes; a folder, device or pipe in its place is an error.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// Creates `folder` and every missing parent; an existing folder is fine.
Result<void> create_folders(const std::filesystem::path& folder);

// Creates a new folder; fails (is_name_taken_code) when the name exists.
Result<void> create_new_folder(const std::filesystem::path& folder);

// A file open for writing, closed when the handle goes.
struct OpenFile;
struct OpenFileDeleter { void operator()(OpenFile*) const; };
using OpenFileHandle = std::unique_ptr<OpenFile, OpenFileDeleter>;

// Creates a new empty file for writing; fails (is_name_taken_code) when the name exists.
Result<OpenFileHandle> create_new_file(const std::filesystem::path& file);

// Writes all of `bytes`, retrying short and interrupted writes.
Result<void> write_all(OpenFile& file, std::string_view bytes);

// Writes the file's data through to the device.
Result<void> sync_file_data(OpenFile& file);

// Closes the file now, reporting what the close reports.
Result<void> close_file(OpenFileHandle file);

// True for the codes that mean "that name is already taken" when creating exclusively.
bool is_name_taken_code(int code);

// Replaces `to` with `from` in one step (MoveFileExW REPLACE_EXISTING / rename(2)).
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename inside `folder` durable (fsync of the folder on Linux; nothing on Windows). Best effort.
void sync_folder(const std::filesystem::path& folder);

// Removes a file, ignoring failure (for cleaning up after another failure).
void remove_file_quietly(const std::filesystem::path& file);

// An exclusive, non-blocking whole-file lock held on an open file ("build.lock").
struct FileLock;
struct FileLockDeleter { void operator()(FileLock*) const; };
using FileLockHandle = std::unique_ptr<FileLock, FileLockDeleter>;

// Opens (creating) the lock file for reading and writing; the system error on failure.
Result<FileLockHandle> open_lock_file(const std::filesystem::path& path);

enum class LockOutcome { Locked, WouldBlock, Failed };
// Tries to lock without waiting; `error` is filled for Failed. The lock also ends when the handle
// is destroyed or the process dies.
LockOutcome try_lock(FileLock& lock, Error* error = nullptr);

// Releases the lock; the system error on failure. Closing happens when the handle is destroyed.
Result<void> unlock(FileLock& lock);

}  // namespace elvo
