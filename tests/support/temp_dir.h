// A temporary folder for one test, and small whole-file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace elvo::test {

// A fresh empty folder under the system's temporary folder, removed with everything in it on destruction
// (write permission and immutable flags are restored first, so read-only leftovers go too).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, for brevity.
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `file` (replacing it), creating missing parent folders; a test failure if it cannot.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// The whole content of `file`; a test failure (and "") if it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The path's UTF-8 form, as the launcher's messages and command lines show it.
std::string path_text(const std::filesystem::path& path);

}  // namespace elvo::test
