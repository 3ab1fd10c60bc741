#include "install/folder_handle.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace elvo {
namespace fs = std::filesystem;

namespace {

Failure fail_errno() { return fail(os_error(errno)); }

int fd_of(const OpenFolder& folder) { return static_cast<int>(folder.native); }

FolderHandle adopt(int fd) { return FolderHandle(new OpenFolder{fd}); }

// O_PATH: a folder the owner may not list can still be walked through, as by a path.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

void OpenFolderDeleter::operator()(OpenFolder* folder) const {
  if (fd_of(*folder) >= 0) ::close(fd_of(*folder));
  delete folder;
}

Result<FolderHandle> open_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), FOLDER_FLAGS);
  if (fd < 0) return fail_errno();
  return adopt(fd);
}

Result<FolderAt> make_folder_at(const OpenFolder& parent, std::string_view name) {
  // The calls take a terminated name; names are short, so this rarely leaves the string's own room.
  const std::string z(name);
  const bool created = ::mkdirat(fd_of(parent), z.c_str(), 0777) == 0;
  if (!created && errno != EEXIST) return fail_errno();
  // Whatever is there now is opened only as a real folder; a link is followed only knowingly, below.
  int fd = ::openat(fd_of(parent), z.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
  if (fd >= 0) return FolderAt{adopt(fd), created, false};
  if (errno != ELOOP && errno != ENOTDIR) return fail_errno();
  fd = ::openat(fd_of(parent), z.c_str(), FOLDER_FLAGS);
  if (fd < 0) return fail(os_error(EEXIST));
  return FolderAt{adopt(fd), false, true};
}

Result<fs::path> folder_location(const OpenFolder& folder) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd_of(folder));
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return fail_errno();
  if (static_cast<std::size_t>(n) >= target.size()) return fail(os_error(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  return fs::path(target);
}

Result<OpenFileHandle> replace_file_at(const OpenFolder& folder, std::string_view name, std::uint32_t permissions) {
  const std::string z(name);
  const auto bits = static_cast<mode_t>(permissions);
  // O_EXCL with O_CREAT never follows a link, so a file that appears meanwhile is never written through.
  // Most names are new: the removal is tried only when the name is taken.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::openat(fd_of(folder), z.c_str(), flags, bits);
  if (fd < 0 && errno == EEXIST) {
    if (::unlinkat(fd_of(folder), z.c_str(), 0) != 0 && errno != ENOENT) return fail_errno();
    fd = ::openat(fd_of(folder), z.c_str(), flags, bits);
  }
  if (fd < 0) return fail_errno();
  return OpenFileHandle(new OpenFile{fd});
}

bool entry_exists_at(const OpenFolder& folder, std::string_view name) {
  struct stat info {};
  return ::fstatat(fd_of(folder), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> check_path_length(const fs::path& target, std::string_view below) {
  // The path as the path calls would get it, with its separator and final zero.
  if (target.native().size() + 1 + below.size() + 1 > PATH_MAX) return fail(os_error(ENAMETOOLONG));
  return {};
}

}  // namespace elvo
