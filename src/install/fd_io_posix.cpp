#include "install/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace elvo {

Result<void> write_fully(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // A zero-byte write of a non-empty chunk would repeat for ever.
    if (written == 0) return fail(os_error(ENOSPC));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace elvo
