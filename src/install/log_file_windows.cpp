#include "install/log_file.h"

#include <windows.h>

#include <algorithm>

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
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(os_error(static_cast<int>(GetLastError())));
  return LogFileHandle(new LogFile{handle});
}

Result<void> write_log(LogFile& log, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(log.handle, bytes.data(), piece, &written, nullptr)) {
      return fail(os_error(static_cast<int>(GetLastError())));
    }
    if (written == 0) return fail(os_error(ERROR_DISK_FULL));
    bytes = bytes.subspan(written);
  }
  return {};
}

}  // namespace elvo
