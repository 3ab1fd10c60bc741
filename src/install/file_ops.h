// File-system primitives whose form differs per platform.
#pragma once

#include <filesystem>
#include <memory>

#include "install/error.h"

namespace elvo {

// Writes the file's data through to the device.
Result<void> sync_file_data(int fd);

// Replaces `to` with `from` in one step (MoveFileExW REPLACE_EXISTING / rename(2)); the system error on failure.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename inside `folder` durable (fsync of the folder on Linux; nothing on Windows).
void sync_folder(const std::filesystem::path& folder);

// An exclusive, non-blocking whole-file lock held on an open file ("build.lock").
struct FileLock;
struct FileLockDeleter { void operator()(FileLock*) const; };
using FileLockHandle = std::unique_ptr<FileLock, FileLockDeleter>;

// Opens (creating) the lock file for reading and writing; the system error on failure.
Result<FileLockHandle> open_lock_file(const std::filesystem::path& path);

enum class LockOutcome { Locked, WouldBlock, Failed };
// Tries to lock without waiting; `error` is filled for Failed.
LockOutcome try_lock(FileLock& lock, Error* error = nullptr);

// Releases the lock; the system error on failure. Closing happens when the handle is destroyed.
Result<void> unlock(FileLock& lock);

}  // namespace elvo
