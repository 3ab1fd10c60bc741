// Unpacking while someone else swaps a folder of the tree for a link to a folder outside it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "install/byte_source.h"
#include "install/extract.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"
#include "support/unpack_fixture.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::project;
using test::TarWriter;

class Unpack : public test::UnpackFixture {};

INSTANTIATE_TEST_SUITE_P(Writers, Unpack, ::testing::Values(0u, 4u), test::writer_setting_name);

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

// Over and over, while the archive unpacks: the folder "top/d" is moved aside and a link to the outside
// folder put in its place, then the link goes and the folder comes back. Whatever the unpacking then
// answers, nothing it makes ever lands outside, folder or file, at any moment.
TEST_P(Unpack, AFolderSwappedForALinkNeverLetsAnEntryOut) {
  TarWriter tar;
  project(tar).folder("top/d/");
  for (int s = 0; s < 60; ++s) {
    const std::string sub = "top/d/s" + std::to_string(s);
    tar.folder(sub + "/");
    for (int f = 0; f < 60; ++f) tar.file(sub + "/f" + std::to_string(f), "in a subfolder");
    for (int f = 0; f < 20; ++f) tar.file("top/d/g" + std::to_string(s) + "-" + std::to_string(f), "in the folder");
  }
  tar.end();
  const std::string compressed = test::gzip(tar.bytes());
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  test::write_file(outside / "sentinel", "stays alone");
  outside_expected = {"sentinel"};
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(target);
    fs::create_directory(target);
    std::atomic<bool> done{false}, leaked{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      for (int n = 0; !done.load(); ++n) {
        std::error_code ec;
        const fs::path aside = target / "top" / ("aside" + std::to_string(n));
        fs::rename(target / "top/d", aside, ec);
        if (ec) {
          std::this_thread::yield();
          continue;
        }
        fs::create_directory_symlink(outside, target / "top/d", ec);
        for (int look = 0; look < 20; ++look) {
          if (names_in(outside) != outside_expected) leaked = true;
          std::this_thread::yield();
        }
        fs::remove(target / "top/d", ec);
        fs::rename(aside, target / "top/d", ec);
        ++swaps;
      }
    });
    auto result = unpack_tar_gz(memory_source(compressed, 65536), target, options());
    done = true;
    swapper.join();
    EXPECT_FALSE(leaked.load()) << round;
    EXPECT_EQ(names_in(outside), outside_expected) << round;
    EXPECT_GT(swaps.load(), 0) << round;
    if (!result) {
      // The only refusal a swap can cause: a folder met through the link.
      const std::string text = test::text_of(result.error());
      EXPECT_TRUE(text.starts_with("Unpacked path lies outside the target folder: ") ||
                  text.starts_with("Cannot create "))
          << text;
    }
  }
}

}  // namespace
}  // namespace elvo
// threaded-test: the tsan stage builds and runs this file.
