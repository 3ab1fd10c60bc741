/*
 * Freezes a path by setting its immutable flag, and thaws it by clearing the flag and adding owner
 * permissions.
 */
#include "support/read_only.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <system_error>

namespace elvo::test {
namespace fs = std::filesystem;

namespace {

// Sets or clears FS_IMMUTABLE_FL; false when the file system or our privileges do not allow it.
bool set_immutable(const fs::path& path, bool on) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOFOLLOW makes it fail on
  // a symbolic link rather than reach the target.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Flags are written only when the bit must change, so clearing a file that never had it needs no
  // privilege.
  if (ok && ((flags & FS_IMMUTABLE_FL) != 0) != on) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool make_unchangeable(const fs::path& path) { return set_immutable(path, true); }

void clear_read_only(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || fs::is_symlink(status)) return;
  // The flag goes first, since an immutable file refuses a change of permissions.
  set_immutable(path, false);
  // A folder also needs the execute bit, without which its entries cannot be reached.
  const auto extra = fs::is_directory(status) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(path, extra, fs::perm_options::add, ec);
}

}  // namespace elvo::test
