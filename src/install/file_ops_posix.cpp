#include "install/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace elvo {
namespace fs = std::filesystem;

namespace {

Failure fail_errno() { return fail(os_error(errno)); }

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

int fd_of(const OpenFile& file) { return static_cast<int>(file.native); }

OpenFileHandle adopt(int fd) { return OpenFileHandle(new OpenFile{fd}); }

}  // namespace

Result<std::string> read_whole_file(const fs::path& file) {
  // O_NONBLOCK so that a FIFO in place of the file cannot stall the caller at open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  // Only a regular file has an end: a device such as /dev/zero in its place would be read until memory runs out.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    close_quietly(fd);
    return fail(os_error(code));
  }
  if (!S_ISREG(info.st_mode)) {
    close_quietly(fd);
    return fail(os_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      close_quietly(fd);
      return fail(os_error(code));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close_quietly(fd);
  return content;
}

Result<void> create_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int code = errno;
  if (code == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    code = errno;
  }
  // Another creator may have won the race; only a real folder counts.
  struct stat info {};
  if (code == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail(os_error(code));
}

Result<void> create_new_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0777) != 0) return fail_errno();
  return {};
}

void OpenFileDeleter::operator()(OpenFile* file) const {
  close_quietly(fd_of(*file));
  delete file;
}

Result<OpenFileHandle> open_file(const fs::path& file, OpenMode mode, std::uint32_t permissions) {
  const auto bits = static_cast<mode_t>(permissions);
  int fd = -1;
  switch (mode) {
    case OpenMode::CreateNew:
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
      break;
    case OpenMode::Replace: {
      // O_EXCL with O_CREAT never follows a link, so a file that appears meanwhile is never written through.
      // Most names are new: the removal is tried only when the name is taken.
      const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
      fd = ::open(file.c_str(), flags, bits);
      if (fd < 0 && errno == EEXIST) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail_errno();
        fd = ::open(file.c_str(), flags, bits);
      }
      break;
    }
    case OpenMode::Truncate:
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits);
      break;
  }
  if (fd < 0) return fail_errno();
  return adopt(fd);
}

Result<void> write_all(OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_of(file), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // A zero-byte write of a non-empty chunk would repeat for ever.
    if (written == 0) return fail(os_error(ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> sync_file_data(OpenFile& file) {
  while (::fsync(fd_of(file)) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

Result<void> set_modified_time(OpenFile& file, std::int64_t mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
  if (::futimens(fd_of(file), times) != 0) return fail_errno();
  return {};
}

Result<void> close_file(OpenFileHandle file) {
  const int fd = fd_of(*file);
  file->native = -1;
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return fail_errno();
  return {};
}

bool is_name_taken_code(int code) { return code == EEXIST || code == EADDRINUSE; }

Result<void> replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

void remove_file_quietly(const fs::path& file) { ::unlink(file.c_str()); }

Result<OpenFileHandle> open_lock_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail_errno();
  return adopt(fd);
}

LockOutcome try_lock(OpenFile& lock, Error* error) {
  int result;
  do {
    result = ::flock(fd_of(lock), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockOutcome::Locked;
  if (errno == EWOULDBLOCK) return LockOutcome::WouldBlock;
  if (error != nullptr) *error = os_error(errno);
  return LockOutcome::Failed;
}

Result<void> unlock(OpenFile& lock) {
  if (::flock(fd_of(lock), LOCK_UN) != 0) return fail_errno();
  return {};
}

}  // namespace elvo
