/*
 * Copies a project into a scratch repository, commits it and returns the archive's bytes, all git
 * steps running in one shell command.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/git_archive.h"
#include "support/temp_dir.h"

namespace elvo::test {

std::string git_archive_tar_gz(const std::filesystem::path& project, const std::filesystem::path& scratch,
                               const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path repo = scratch / "repo";
  fs::create_directories(repo);
  fs::copy(project, repo, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path archive = scratch / "archive.tar.gz";
  // The steps are joined with &&, so the first failure stops the rest and gives a nonzero status.
  // The exported dates fix the commit time, and the HOME and system settings keep the machine's
  // git configuration out of the result.
  const std::string command = "cd '" + repo.string() +
                              "' && export GIT_AUTHOR_DATE=2024-01-02T03:04:05Z GIT_COMMITTER_DATE=2024-01-02T03:04:05Z"
                              " GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent"
                              " && git -c init.defaultBranch=main init -q && git add -A && git -c user.name=Test"
                              " -c user.email=test@example.com commit -qm fixture && git archive --format=tar.gz"
                              " --prefix='" +
                              prefix + "/' -o '" + archive.string() + "' HEAD";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  if (status != 0) return {};
  std::string bytes = read_file(archive);
  // The bytes are already in memory, so repository and archive can go.
  fs::remove_all(repo);
  fs::remove(archive);
  return bytes;
}

}  // namespace elvo::test
