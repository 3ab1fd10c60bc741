// A target folder inside a temporary folder for unpacking tests, so anything written beside it shows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "install/byte_source.h"
#include "install/extract.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace elvo::test {

namespace fs = std::filesystem;

inline std::string text_of(const Error& error) { return error_text(error); }

// Names the two writer settings every unpacking suite runs with: on the decoding thread, and on 4 writers.
inline std::string writer_setting_name(const ::testing::TestParamInfo<unsigned>& info) {
  return info.param == 0 ? std::string("Inline") : std::string("Threads");
}

// A target folder inside a temporary folder, so that anything written beside it shows.
class UnpackFixture : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { fs::create_directory(target); }

  UnpackOptions options() const {
    return {.writer_threads = GetParam(), .piece_size = 256 * 1024, .queue_bytes = 1 << 20};
  }

  // What fetching such a release does after the download: unpack, then the top-level checks.
  [[nodiscard]] Result<fs::path> release(const std::string& tar) {
    auto unpacked = unpack_tar_gz(memory_source(gzip(tar), 3001), target, options());
    if (!unpacked) return std::unexpected(unpacked.error());
    return find_source_root(target);
  }

  void expect_error(const std::string& tar, const std::string& text) {
    auto result = release(tar);
    ASSERT_FALSE(result) << "unpacked to " << result->string();
    EXPECT_EQ(text_of(result.error()), text);
  }

  // Nothing but the target (and an untouched "outside" folder, when a test made one) in the temp folder.
  void expect_nothing_outside() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    const bool has_outside = fs::exists(dir / "outside");
    const std::set<std::string> expected =
        has_outside ? std::set<std::string>{"outside", "target"} : std::set<std::string>{"target"};
    EXPECT_EQ(names, expected);
    if (has_outside) {
      std::set<std::string> inside;
      for (const auto& e : fs::recursive_directory_iterator(dir / "outside"))
        inside.insert(e.path().filename().string());
      EXPECT_EQ(inside, outside_expected);
    }
  }

  void TearDown() override { expect_nothing_outside(); }

  TempDir dir;
  fs::path target = dir / "target";
  std::set<std::string> outside_expected;
};

inline TarWriter& project(TarWriter& tar) { return tar.folder("top/").file("top/Cargo.toml", "[workspace]\n"); }

}  // namespace elvo::test
