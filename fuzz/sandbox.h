// A private folder tree for fuzz targets that write files, and the checks that nothing escaped it.
#pragma once

#include <filesystem>
#include <string_view>

namespace elvo::fuzz {

// Stops the run with `what` on standard error; libFuzzer keeps the input that caused it.
[[noreturn]] void finding(std::string_view what);

// `finding(what)` unless `ok`.
inline void check(bool ok, std::string_view what) {
  if (!ok) finding(what);
}

// The fuzz process's own folder (made once, removed at exit). The process's current folder is moved
// to an empty folder inside it, so a write relative to it shows too.
const std::filesystem::path& sandbox_root();

// A fresh, empty folder several levels deep inside the sandbox.
std::filesystem::path fresh_target();

// Checks that the sandbox holds exactly the chain down to the target and an empty current folder, and
// that the target holds only plain folders and files with one link each; then removes the target's tree.
void check_and_clear(const std::filesystem::path& target);

}  // namespace elvo::fuzz
