#include "install/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install/fd_io.h"

namespace elvo {
namespace fs = std::filesystem;

struct OpenFile {
  int fd = -1;
};

struct FileLock {
  int fd = -1;
};

namespace {

std::unexpected<Error> fail_errno() { return fail(os_error(errno)); }

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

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
  close_quietly(file->fd);
  delete file;
}

Result<OpenFileHandle> create_new_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail_errno();
  return OpenFileHandle(new OpenFile{fd});
}

Result<void> write_all(OpenFile& file, std::string_view bytes) {
  return write_fully(file.fd, std::span<const char>(bytes.data(), bytes.size()));
}

Result<void> sync_file_data(OpenFile& file) {
  while (::fsync(file.fd) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

Result<void> close_file(OpenFileHandle file) {
  const int fd = file->fd;
  file->fd = -1;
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

void FileLockDeleter::operator()(FileLock* lock) const {
  close_quietly(lock->fd);
  delete lock;
}

Result<FileLockHandle> open_lock_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail_errno();
  return FileLockHandle(new FileLock{fd});
}

LockOutcome try_lock(FileLock& lock, Error* error) {
  int result;
  do {
    result = ::flock(lock.fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockOutcome::Locked;
  if (errno == EWOULDBLOCK) return LockOutcome::WouldBlock;
  if (error != nullptr) *error = os_error(errno);
  return LockOutcome::Failed;
}

Result<void> unlock(FileLock& lock) {
  if (::flock(lock.fd, LOCK_UN) != 0) return fail_errno();
  return {};
}

}  // namespace elvo
