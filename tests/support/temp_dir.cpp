/*
 * Gives a test a folder of its own under the system's temporary folder, and removes it with its
 * contents at the end; helpers read and write whole files. A folder that cannot be made or
 * removed, or a file that cannot be opened or written, is recorded as a GoogleTest failure and the
 * test runs on.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "support/read_only.h"

namespace elvo::test {
namespace fs = std::filesystem;

namespace {

std::string random_name() {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // sizeof counts the closing NUL, so the last index is sizeof - 2, here 35 for 36 characters.
  std::uniform_int_distribution<int> pick(0, sizeof LETTERS - 2);
  std::string name = "elvo-test-";
  for (int i = 0; i < 12; ++i) name += LETTERS[pick(engine)];
  return name;
}

void make_removable(const fs::path& root) {
  std::error_code ec;
  clear_read_only(root);
  // Each folder is cleared when the iterator stops at it, before the increment descends into it,
  // so one without permissions can still be entered.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are passed over so that nothing outside the folder is changed.
    if (it->is_symlink(ec)) continue;
    clear_read_only(it->path());
  }
}

}  // namespace

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / random_name();
    std::error_code ec;
    // Also false when the name already exists, so an existing folder is never taken over; the next
    // round tries another name.
    if (fs::create_directory(candidate, ec)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  // path_ stays empty here, which tells the destructor that there is nothing to remove.
  ADD_FAILURE() << "cannot create a temporary folder in " << base;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  make_removable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
}

void write_file(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error that appears only then is still seen by the test
  // below.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file;
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string path_text(const fs::path& path) {
  const std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace elvo::test
