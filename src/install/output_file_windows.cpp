#include "install/output_file.h"

#include <windows.h>

#include <algorithm>

namespace elvo {

struct OutputFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {

std::unexpected<Error> fail_last() { return fail(os_error(static_cast<int>(GetLastError()))); }

// Seconds since 1970 as the system's 100-nanosecond ticks since 1601; earlier times clamp to 1601.
FILETIME file_time(std::int64_t unix_seconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;
  const std::int64_t seconds = std::max<std::int64_t>(unix_seconds + kEpochDifference, 0);
  const std::uint64_t ticks = static_cast<std::uint64_t>(std::min<std::int64_t>(seconds, INT64_MAX / 10'000'000)) * 10'000'000;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

void OutputFileDeleter::operator()(OutputFile* file) const {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  delete file;
}

// POSIX permission bits have no Windows form; the file gets the folder's default security.
Result<OutputFileHandle> create_output_file(const std::filesystem::path& path, std::uint32_t) {
  // DeleteFileW removes a link itself, never what it points to, and refuses folders.
  if (!DeleteFileW(path.c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return fail(os_error(static_cast<int>(code)));
  }
  // CREATE_NEW fails on any existing name, so nothing that appears meanwhile is written through.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_last();
  return OutputFileHandle(new OutputFile{handle});
}

Result<void> write_output(OutputFile& file, std::span<const char> data) {
  while (!data.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.handle, data.data(), piece, &written, nullptr)) return fail_last();
    if (written == 0) return fail(os_error(ERROR_DISK_FULL));
    data = data.subspan(written);
  }
  return {};
}

Result<void> finish_output(OutputFile& file, std::int64_t mtime) {
  const FILETIME modified = file_time(mtime);
  const BOOL timed = SetFileTime(file.handle, nullptr, nullptr, &modified);
  const DWORD time_error = GetLastError();
  const BOOL closed = CloseHandle(file.handle);
  const DWORD close_error = GetLastError();
  file.handle = INVALID_HANDLE_VALUE;
  if (!timed) return fail(os_error(static_cast<int>(time_error)));
  if (!closed) return fail(os_error(static_cast<int>(close_error)));
  return {};
}

}  // namespace elvo
