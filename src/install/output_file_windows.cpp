#include <windows.h>

#include <algorithm>

#include "install/output_file.h"
#include "install/win32_path.h"
#include "install/win32_write.h"

namespace elvo {

struct OutputFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void OutputFileDeleter::operator()(OutputFile* file) const {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  delete file;
}

Result<OutputFileHandle> create_output_file(const std::filesystem::path& path, std::uint32_t) {
  // Only the owner's bits matter here, and the owner may always write: no read-only attribute is set.
  const std::wstring name = extended_path(path);
  if (!DeleteFileW(name.c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) {
      // A read-only file cannot be deleted until its attributes are normal.
      if (code != ERROR_ACCESS_DENIED || !SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL) ||
          !DeleteFileW(name.c_str()))
        return fail(os_error(static_cast<int>(code)));
    }
  }
  // CREATE_NEW never opens what is already there, link or not.
  const HANDLE handle =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(os_error(static_cast<int>(GetLastError())));
  return OutputFileHandle(new OutputFile{handle});
}

Result<void> write_output(OutputFile& file, std::span<const char> data) { return write_all_to(file.handle, data); }

Result<void> finish_output(OutputFile& file, std::int64_t mtime) {
  // FILETIME counts 100 ns steps since 1601; times it cannot hold are clamped (years 1601 to 9999).
  const std::int64_t seconds = std::clamp<std::int64_t>(mtime, -11644473600LL, 253402300799LL);
  const auto ticks = static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL);
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  const BOOL timed = SetFileTime(file.handle, nullptr, nullptr, &time);
  const DWORD time_error = GetLastError();
  const BOOL closed = CloseHandle(file.handle);
  const DWORD close_error = GetLastError();
  file.handle = INVALID_HANDLE_VALUE;
  if (!timed) return fail(os_error(static_cast<int>(time_error)));
  if (!closed) return fail(os_error(static_cast<int>(close_error)));
  return {};
}

}  // namespace elvo
