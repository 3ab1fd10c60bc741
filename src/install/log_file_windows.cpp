/*
 * Keeps the build log as a Win32 handle owned through LogFileDeleter: writes go to it directly, so
 * no buffer of ours is left to flush at closing.
 */
#include "install/log_file.h"

#include <windows.h>

#include "install/win32_path.h"
#include "install/win32_write.h"

namespace elvo {

struct LogFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void LogFileDeleter::operator()(LogFile* log) const {
  if (log->handle != INVALID_HANDLE_VALUE) CloseHandle(log->handle);
  delete log;
}

Result<LogFileHandle> create_log_file(const std::filesystem::path& path) {
  // Others may read the log while it grows.
  HANDLE handle = CreateFileW(extended_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, and the error is read at
  // once, before another call can replace it.
  if (handle == INVALID_HANDLE_VALUE) return fail(os_error(static_cast<int>(GetLastError())));
  return LogFileHandle(new LogFile{handle});
}

Result<void> write_log(LogFile& log, std::span<const char> bytes) { return write_all_to(log.handle, bytes); }

}  // namespace elvo
