// Making a file truly unchangeable for a test, even for an administrator where the system allows it.
#pragma once

#include <filesystem>

namespace elvo::test {

// Makes `path` refuse replacement, renaming and deletion: the immutable flag on Linux (needs
// CAP_LINUX_IMMUTABLE and a file system that has it), the read-only attribute on Windows.
// False when the system does not allow it here; the test should then skip.
bool make_unchangeable(const std::filesystem::path& path);

// Undoes make_unchangeable and gives the owner write permission again; quiet when nothing was set.
void clear_read_only(const std::filesystem::path& path);

}  // namespace elvo::test
