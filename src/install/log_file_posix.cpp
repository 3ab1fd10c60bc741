/*
 * Keeps the build log as a bare descriptor owned by its handle: writes go to it directly, so
 * nothing is left to flush when the deleter closes it.
 */
#include "install/log_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "install/fd_io.h"

namespace elvo {

struct LogFile {
  int fd = -1;
};

void LogFileDeleter::operator()(LogFile* log) const {
  if (log->fd >= 0) ::close(log->fd);
  delete log;
}

Result<LogFileHandle> create_log_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps programs the launcher executes from inheriting the log.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  return LogFileHandle(new LogFile{fd});
}

Result<void> write_log(LogFile& log, std::span<const char> bytes) { return write_fully(log.fd, bytes); }

}  // namespace elvo
