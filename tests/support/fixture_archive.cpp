/*
 * Packs the fixture project by copying it into a temporary repository, committing it and running
 * git archive. Finished archives are kept in a map by top folder, so later calls with the same
 * folder skip git altogether.
 */
#include "support/fixture_archive.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "install/process.h"
#include "support/temp_dir.h"

namespace elvo::test {
namespace fs = std::filesystem;

namespace {

// Copies the project without what a local build left in it.
void copy_project(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const auto name = entry.path().filename();
    // Checked at each level of the recursion, so a nested "target" is left out as well.
    if (name == "target") continue;
    if (entry.is_directory()) {
      copy_project(entry.path(), to / name);
    } else {
      fs::copy_file(entry.path(), to / name);
    }
  }
}

std::string git(const fs::path& repo, std::vector<std::string> args) {
  ProcessCommand command;
  command.program = "git";
  // The identity is passed here so that a commit works on a machine without git configuration;
  // autocrlf is off so line endings are stored unchanged.
  command.args = {"-c", "user.name=Elvo Tests", "-c", "user.email=tests@elvo.invalid", "-c", "core.autocrlf=false"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.working_dir = repo;
  command.stdin_null = true;
  auto collected = run_and_collect(command);
  // EXPECT records the failure and continues, so the error case still needs its own return.
  EXPECT_TRUE(collected) << "cannot run git: " << error_text(collected.error());
  if (!collected) return {};
  EXPECT_TRUE(collected->status.success()) << "git " << args.front() << ": " << collected->err;
  return collected->out;
}

}  // namespace

fs::path fixture_project_dir() { return fs::path(ELVO_FIXTURES_DIR) / "elvo-game"; }

std::string fixture_source_archive(const std::string& top_folder) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  // Held while the archive is made, so threads asking for the same folder at once do not build it
  // twice.
  std::lock_guard lock(mutex);
  if (auto found = made.find(top_folder); found != made.end()) return found->second;

  TempDir repo;
  copy_project(fixture_project_dir(), repo.path());
  git(repo.path(), {"init", "--quiet"});
  git(repo.path(), {"add", "--all"});
  git(repo.path(), {"commit", "--quiet", "--message", "fixture"});
  // The slash makes the prefix a folder: "a.txt" is stored as "elvo-decomp-0.1.0/a.txt" for the
  // default name.
  std::string archive = git(repo.path(), {"archive", "--format=tar.gz", "--prefix=" + top_folder + "/", "HEAD"});
  EXPECT_GT(archive.size(), 100u);
  return made.emplace(top_folder, std::move(archive)).first->second;
}

}  // namespace elvo::test
