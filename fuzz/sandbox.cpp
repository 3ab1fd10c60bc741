/*
 * Keeps one temporary tree for the process and aborts the run when something turns up in the wrong
 * place. A fuzz target takes a folder from fresh_target(), lets the tested code write there, then
 * hands the same path to check_and_clear(). Both work below sandbox_root(), whose first call
 * builds the tree and changes the current folder.
 */
#include "sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace elvo::fuzz {
namespace fs = std::filesystem;

namespace {

// Deep enough that a write climbing out by a few ".." still lands inside the sandbox, where it shows.
constexpr const char* CHAIN[] = {"a", "b", "c", "d", "e", "f"};

fs::path make_root() {
  std::string pattern = (fs::temp_directory_path() / "elvo-fuzz-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) finding("cannot create the sandbox");
  const fs::path root = pattern;
  fs::create_directory(root / "cwd");
  fs::current_path(root / "cwd");
  std::atexit([] {
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(sandbox_root(), ignored);
  });
  return root;
}

void expect_only(const fs::path& folder, std::string_view name) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != name) finding("entry outside the target: " + entry.path().string());
  }
}

}  // namespace

void finding(std::string_view what) {
  std::fprintf(stderr, "FINDING: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const fs::path& sandbox_root() {
  static const fs::path root = make_root();
  return root;
}

fs::path fresh_target() {
  fs::path target = sandbox_root() / "run";
  for (const char* level : CHAIN) target /= level;
  target /= "target";
  // Folders that already exist are accepted here, so the target is empty only because
  // check_and_clear() removed it after the previous input.
  fs::create_directories(target);
  return target;
}

void check_and_clear(const fs::path& target) {
  const fs::path& root = sandbox_root();
  if (!fs::is_empty(root / "cwd")) finding("something was written into the current folder");
  for (const auto& entry : fs::directory_iterator(root)) {
    const auto name = entry.path().filename();
    if (name != "cwd" && name != "run") finding("entry outside the target: " + entry.path().string());
  }
  fs::path level = root / "run";
  // Each level may hold just the next one: a file written to "../x" from the target lands in "f"
  // and is caught below.
  for (const char* next : CHAIN) {
    expect_only(level, next);
    level /= next;
  }
  expect_only(level, "target");

  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info{};
    // lstat does not follow a symbolic link, so the link itself is seen and reported.
    if (lstat(it->path().c_str(), &info) != 0) finding("cannot stat " + it->path().string());
    // Folders skip the link count, which can exceed one for them.
    if (S_ISDIR(info.st_mode)) continue;
    if (!S_ISREG(info.st_mode)) finding("not a plain file or folder: " + it->path().string());
    if (info.st_nlink != 1) finding("a file with more than one link: " + it->path().string());
  }
  fs::remove_all(target);
}

}  // namespace elvo::fuzz
