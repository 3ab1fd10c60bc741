#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install/fd_io.h"
#include "install/output_file.h"

namespace elvo {

struct OutputFile {
  int fd = -1;
};

void OutputFileDeleter::operator()(OutputFile* file) const {
  if (file->fd >= 0) ::close(file->fd);
  delete file;
}

Result<OutputFileHandle> create_output_file(const std::filesystem::path& path, std::uint32_t mode) {
  // O_EXCL with O_CREAT never follows a link, so a file that appears meanwhile is never written through.
  // Most names are new: the removal is tried only when the name is taken.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  }
  if (fd < 0) return fail(os_error(errno));
  return OutputFileHandle(new OutputFile{fd});
}

Result<void> write_output(OutputFile& file, std::span<const char> data) { return write_fully(file.fd, data); }

Result<void> finish_output(OutputFile& file, std::int64_t mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
  const int timed = ::futimens(file.fd, times);
  const int time_error = errno;
  const int closed = ::close(file.fd);
  const int close_error = errno;
  file.fd = -1;
  if (timed != 0) return fail(os_error(time_error));
  if (closed != 0) return fail(os_error(close_error));
  return {};
}

}  // namespace elvo
