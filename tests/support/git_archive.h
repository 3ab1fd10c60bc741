// Source archives as GitHub makes them: `git archive` of a project committed into a fresh repository.
#pragma once

#include <filesystem>
#include <string>

namespace elvo::test {

// Commits a copy of `project` (plus `extra` files, path and content) into a new repository under
// `scratch` with a fixed date (2024-01-02T03:04:05Z) and returns `git archive --format=tar.gz
// --prefix=PREFIX/` of it. A test failure, and "", when git fails.
std::string git_archive_tar_gz(const std::filesystem::path& project, const std::filesystem::path& scratch,
                               const std::string& prefix);

// The commit date the archive's files carry, in seconds since 1970.
inline constexpr long long GIT_ARCHIVE_TIME = 1704164645;

}  // namespace elvo::test
