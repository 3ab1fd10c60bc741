// Folders held open, and entries made relative to them: each name is looked up in its own folder, so a
// new entry costs the same at any depth and nobody can swap a folder on the way for a link or junction
// between a check and a create. Errors are plain system errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "install/error.h"
#include "install/file_ops.h"

namespace elvo {

// An open folder: a descriptor (POSIX, O_PATH) or a HANDLE (Windows), -1 once closed. The handle below
// owns one and closes it when it goes.
struct OpenFolder {
  std::intptr_t native = -1;
};
struct OpenFolderDeleter {
  void operator()(OpenFolder*) const;
};
using FolderHandle = std::unique_ptr<OpenFolder, OpenFolderDeleter>;

// Opens the existing folder `folder`, links followed.
[[nodiscard]] Result<FolderHandle> open_folder(const std::filesystem::path& folder);

struct FolderAt {
  FolderHandle folder;
  bool created = false;  // made by this call, a real folder; otherwise it was there already
  bool linked = false;   // the name is a link (junction) to a folder, which was followed
};

// Makes the folder `name` (one UTF-8 component) in `parent`, or opens the folder already there. A name
// taken by anything but a folder or a link to one fails with the system's "already exists" code.
[[nodiscard]] Result<FolderAt> make_folder_at(const OpenFolder& parent, std::string_view name);

// Where an open folder is, absolute, links resolved (for a folder reached through a link).
[[nodiscard]] Result<std::filesystem::path> folder_location(const OpenFolder& folder);

// Creates the file `name` (one UTF-8 component) in `folder` for writing. A file already there is removed
// first (a link itself, never what it points to; never a folder); `permissions` as in open_file.
[[nodiscard]] Result<OpenFileHandle> replace_file_at(const OpenFolder& folder, std::string_view name,
                                                     std::uint32_t permissions);

// True when something is at `name` in `folder`, a link counting itself; every error counts as false.
bool entry_exists_at(const OpenFolder& folder, std::string_view name);

// Fails as the system's path calls fail on a path too long for them (ENAMETOOLONG; on Windows
// ERROR_FILENAME_EXCED_RANGE) when `target` joined with `below` (UTF-8, "/"-separated) is one: an entry
// that deep could still be made relative to its folder, but never reached by its path again.
[[nodiscard]] Result<void> check_path_length(const std::filesystem::path& target, std::string_view below);

}  // namespace elvo
