#include "install/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "install/byte_source.h"
#include "install/gzip_stream.h"
#include "support/git_archive.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::TarWriter;

std::string text_of(const Error& error) { return error_text(error); }

// A target folder inside a temporary folder, so that anything written beside it shows.
class Unpack : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { fs::create_directory(target); }

  UnpackOptions options() const { return {.writer_threads = GetParam(), .piece_size = 256 * 1024, .queue_bytes = 1 << 20}; }

  // What fetching such a release does after the download: unpack, then the top-level checks.
  Result<fs::path> release(const std::string& tar) {
    auto unpacked = unpack_tar_gz(memory_source(test::gzip(tar), 3001), target, options());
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
      for (const auto& e : fs::recursive_directory_iterator(dir / "outside")) inside.insert(e.path().filename().string());
      EXPECT_EQ(inside, outside_expected);
    }
  }

  void TearDown() override { expect_nothing_outside(); }

  test::TempDir dir;
  fs::path target = dir / "target";
  std::set<std::string> outside_expected;
};

INSTANTIATE_TEST_SUITE_P(Writers, Unpack, ::testing::Values(0u, 4u),
                         [](const auto& info) { return info.param == 0 ? std::string("Inline") : std::string("Threads"); });

TarWriter& project(TarWriter& tar) { return tar.folder("top/").file("top/Cargo.toml", "[workspace]\n"); }

TEST_P(Unpack, UnpacksFilesAndFoldersAndFindsTheRoot) {
  TarWriter tar;
  project(tar).folder("top/src/").file("top/src/main.rs", "fn main() {}\n").file("top/empty", "").end();
  auto root = release(tar.bytes());
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(*root, target / "top");
  EXPECT_EQ(test::read_file(target / "top/src/main.rs"), "fn main() {}\n");
  EXPECT_EQ(test::read_file(target / "top/empty"), "");
}

TEST_P(Unpack, LongPathsThroughPaxAndGnuLongNames) {
  const std::string pax_path = "top/" + std::string(120, 'p') + "/" + std::string(60, 'q') + ".txt";
  const std::string gnu_path = "top/" + std::string(130, 'g') + ".txt";
  TarWriter tar;
  project(tar).pax({{"path", pax_path}}).file("top/truncated-pax-name", "by pax");
  tar.gnu_long(gnu_path).entry({.name = gnu_path.substr(0, 100), .format = test::TarFormat::Gnu}, "by gnu").end();
  auto root = release(tar.bytes());
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(test::read_file(target / pax_path), "by pax");
  EXPECT_EQ(test::read_file(target / gnu_path), "by gnu");
  EXPECT_FALSE(fs::exists(target / "top/truncated-pax-name"));
  EXPECT_FALSE(fs::exists(target / gnu_path.substr(0, 100)));
}

TEST_P(Unpack, RootAndDotComponentsAreIgnored) {
  TarWriter tar;
  tar.file("/top/Cargo.toml", "abs").file("//top///a//b", "slashes").file("./top/./c/./d", "dots").folder("./").end();
  auto root = release(tar.bytes());
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(test::read_file(target / "top/Cargo.toml"), "abs");
  EXPECT_EQ(test::read_file(target / "top/a/b"), "slashes");
  EXPECT_EQ(test::read_file(target / "top/c/d"), "dots");
}

TEST_P(Unpack, ParentComponentsAreRefused) {
  for (const char* path : {"top/../b", "../escape", "top/..", "top/x/../../../escape"}) {
    TarWriter tar;
    project(tar).file(path, "bad").file("top/after", "after").end();
    expect_error(tar.bytes(), "Unexpected path outside source directory");
    EXPECT_FALSE(fs::exists(target / "b")) << path;
    EXPECT_FALSE(fs::exists(target / "top/x")) << path;
    EXPECT_FALSE(fs::exists(target / "top/after")) << path;
    EXPECT_TRUE(fs::exists(target / "top/Cargo.toml")) << path;
  }
}

TEST_P(Unpack, LinksAndSpecialFilesAreRefusedAndEarlierEntriesStay) {
  struct Case {
    char typeflag;
    const char* linkname;
  };
  const Case cases[] = {{'2', "Cargo.toml"},  // a symbolic link pointing inside the tree
                        {'1', "top/Cargo.toml"}, {'3', ""}, {'4', ""}, {'6', ""}, {'7', ""}, {'S', ""},
                        {'V', ""}, {'D', ""}, {'Z', ""}, {'9', ""}};
  for (const auto& c : cases) {
    fs::remove_all(target);
    fs::create_directory(target);
    TarWriter tar;
    project(tar).file("top/good.txt", "good");
    tar.entry({.name = "top/special", .typeflag = c.typeflag, .linkname = c.linkname});
    tar.file("top/after.txt", "after").end();
    expect_error(tar.bytes(), "Unexpected link or special file in source release");
    EXPECT_EQ(test::read_file(target / "top/good.txt"), "good") << c.typeflag;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "top/special"))) << c.typeflag;
    EXPECT_FALSE(fs::exists(target / "top/after.txt")) << c.typeflag;
  }
}

TEST_P(Unpack, NothingAfterARefusedEntryIsWrittenWhileEverythingBeforeIs) {
  TarWriter tar;
  project(tar);
  auto content = [](int i) { return std::string(static_cast<std::size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < 400; ++i) tar.file("top/f" + std::to_string(i), content(i));
  tar.entry({.name = "top/link", .typeflag = '2', .linkname = "f1"});
  for (int i = 400; i < 420; ++i) tar.file("top/f" + std::to_string(i), content(i));
  tar.end();
  expect_error(tar.bytes(), "Unexpected link or special file in source release");
  for (int i = 0; i < 400; ++i) ASSERT_EQ(test::read_file(target / ("top/f" + std::to_string(i))), content(i)) << i;
  for (int i = 400; i < 420; ++i) EXPECT_FALSE(fs::exists(target / ("top/f" + std::to_string(i)))) << i;
}

TEST_P(Unpack, TopLevelChecks) {
  struct Case {
    const char* name;
    TarWriter tar;
    const char* error;
  };
  Case cases[] = {
      {"two top-level folders", TarWriter().file("a/Cargo.toml", "x").file("b/Cargo.toml", "y"), "Not an Elvo source release"},
      {"a file beside the folder", TarWriter().file("top/Cargo.toml", "x").file("README", "y"), "Not an Elvo source release"},
      {"no Cargo.toml", TarWriter().file("top/src/main.rs", "x"), "Not an Elvo source release"},
      {"Cargo.toml a folder", TarWriter().folder("top/Cargo.toml/"), "Not an Elvo source release"},
      {"a single top-level file", TarWriter().file("Cargo.toml", "x"), "Not an Elvo source release"},
      {"only a global header", TarWriter().pax({{"comment", "abc"}}, 'g'), "Empty source release"},
      {"only dot folders", TarWriter().folder("./").folder(".").folder("/"), "Empty source release"},
      {"nothing at all", TarWriter(), "Empty source release"},
  };
  for (auto& c : cases) {
    fs::remove_all(target);
    fs::create_directory(target);
    auto result = release(c.tar.end().bytes());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(text_of(result.error()), c.error) << c.name;
  }
}

TEST_P(Unpack, ReaderErrorsEndTheUnpackingAndEarlierEntriesStay) {
  TarWriter tar;
  project(tar).file("top/good", "good").entry({.name = "top/bad", .checksum = 77}, "bad").file("top/after", "x").end();
  expect_error(tar.bytes(), "Bad tar header checksum");
  EXPECT_EQ(test::read_file(target / "top/good"), "good");
  EXPECT_FALSE(fs::exists(target / "top/after"));
}

TEST_P(Unpack, PaxSizeDecidesTheFileContent) {
  TarWriter tar;
  project(tar).pax({{"size", "7"}}).entry({.name = "top/sized", .size = 2}, "seven!!").file("top/next", "n").end();
  ASSERT_TRUE(release(tar.bytes()));
  EXPECT_EQ(test::read_file(target / "top/sized"), "seven!!");
  EXPECT_EQ(test::read_file(target / "top/next"), "n");
}

TEST_P(Unpack, BrokenGzipFails) {
  TarWriter tar;
  project(tar).file("top/data", std::string(100000, 'd')).end();
  const std::string compressed = test::gzip(tar.bytes());
  auto run = [&](const std::string& bytes) { return unpack_tar_gz(memory_source(bytes, 777), target, options()); };
  auto truncated = run(compressed.substr(0, compressed.size() - 3));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(text_of(truncated.error()), "Invalid gzip data: truncated stream");
  // The archive itself is complete here: only reading on to the end finds the damage.
  std::string bad_crc = compressed;
  bad_crc[bad_crc.size() - 6] ^= 0x10;
  auto crc = run(bad_crc);
  ASSERT_FALSE(crc);
  EXPECT_EQ(text_of(crc.error()), "Invalid gzip data: incorrect data check");
  auto half = run(compressed.substr(0, compressed.size() / 2));
  ASSERT_FALSE(half);
}

TEST_P(Unpack, LargeFilesArriveWholeThroughManyPieces) {
  std::string big;
  for (int i = 0; big.size() < 3 * 1024 * 1024 + 123; ++i) big += std::to_string(i * 2654435761u) + ",";
  TarWriter tar;
  project(tar).file("top/big", big).file("top/small", "s").file("top/big", big + "again").end();
  ASSERT_TRUE(release(tar.bytes()));
  // The later entry of the same path wins.
  EXPECT_EQ(test::read_file(target / "top/big"), big + "again");
  EXPECT_EQ(test::read_file(target / "top/small"), "s");
}

TEST_P(Unpack, ModesKeepOnlyTheOwnersExecuteBitAndSafeBits) {
  const mode_t old_mask = ::umask(0);
  TarWriter tar;
  project(tar).file("top/suid", "x", 06777).file("top/readonly", "x", 0444).file("top/owner", "x", 0700);
  tar.file("top/shared", "x", 0666).file("top/sticky", "x", 01755).end();
  auto root = release(tar.bytes());
  ::umask(old_mask);
  ASSERT_TRUE(root) << text_of(root.error());
  auto mode = [&](const char* name) { return static_cast<unsigned>(fs::status(target / "top" / name).permissions()); };
  EXPECT_EQ(mode("suid"), 0755u);
  EXPECT_EQ(mode("readonly"), 0644u);
  EXPECT_EQ(mode("owner"), 0700u);
  EXPECT_EQ(mode("shared"), 0644u);
  EXPECT_EQ(mode("sticky"), 0755u);
}

TEST_P(Unpack, ModificationTimesAreSet) {
  TarWriter tar;
  project(tar).entry({.name = "top/header-time", .mtime = 1600000000}, "h");
  tar.pax({{"mtime", "1500000000.75"}}).entry({.name = "top/pax-time", .mtime = 1}, "p").end();
  ASSERT_TRUE(release(tar.bytes()));
  auto seconds = [&](const char* name) {
    const auto time = std::chrono::file_clock::to_sys(fs::last_write_time(target / "top" / name));
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  };
  EXPECT_EQ(seconds("header-time"), 1600000000);
  EXPECT_EQ(seconds("pax-time"), 1500000000);
}

TEST_P(Unpack, AnExistingFileIsReplacedNotWrittenThrough) {
  fs::create_directories(dir / "outside");
  test::write_file(dir / "outside/victim", "original");
  outside_expected = {"victim"};
  fs::create_directories(target / "top");
  fs::create_hard_link(dir / "outside/victim", target / "top/shared");
  TarWriter tar;
  project(tar).file("top/shared", "replaced").end();
  ASSERT_TRUE(release(tar.bytes()));
  EXPECT_EQ(test::read_file(target / "top/shared"), "replaced");
  EXPECT_EQ(test::read_file(dir / "outside/victim"), "original");
}

TEST_P(Unpack, AFolderResolvingOutsideTheTargetIsRefused) {
  fs::create_directories(dir / "outside");
  fs::create_directories(target / "top");
  fs::create_directory_symlink(dir / "outside", target / "top/escape");
  TarWriter tar;
  project(tar).file("top/escape/planted", "x").file("top/escape/deeper/planted", "y").end();
  auto result = release(tar.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()),
            "Unpacked path lies outside the target folder: \"" + (target / "top/escape").string() + "\"");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_P(Unpack, WriteErrorsNameThePath) {
  fs::create_directories(target / "top/blocker/inside");
  TarWriter tar;
  project(tar).file("top/blocker", "cannot replace a folder").file("top/later", "l").end();
  auto result = release(tar.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()),
            "Cannot create file \"" + (target / "top/blocker").string() + "\": Is a directory (os error 21)");

  test::write_file(target / "top/plain", "a file");
  TarWriter folder_over_file;
  project(folder_over_file).file("top/plain/child", "c").end();
  auto parent = release(folder_over_file.bytes());
  ASSERT_FALSE(parent);
  EXPECT_EQ(text_of(parent.error()).rfind("Cannot create folder \"" + (target / "top/plain").string() + "\": ", 0), 0u)
      << text_of(parent.error());
}

// The fixture project as `git archive` packs it: a pax global header first, as GitHub's archives have.
TEST_P(Unpack, UnpacksAGitArchiveOfTheFixtureProject) {
  // The project plus a path too long for a plain header and a script that must stay executable.
  const fs::path project = dir / "outside/project";
  fs::create_directories(project);
  fs::copy(fs::path(ELVO_FIXTURES_DIR) / "elvo-game", project, fs::copy_options::recursive);
  const std::string long_path = "assets/" + std::string(110, 'l') + "/data.txt";
  test::write_file(project / long_path, "long path\n");
  test::write_file(project / "scripts/run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(project / "scripts/run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  const std::string compressed = test::git_archive_tar_gz(project, dir / "outside", "elvo-decomp-0.1.0");
  ASSERT_FALSE(compressed.empty());
  fs::remove_all(dir / "outside");
  auto gzip = GzipStream::open(memory_source(compressed));
  ASSERT_TRUE(gzip);
  std::string first_block(512, '\0');
  ASSERT_EQ(read_fully(GzipStream::into_source(std::move(*gzip)), first_block), Result<std::size_t>(512));
  EXPECT_EQ(first_block[156], 'g');

  auto unpacked = unpack_tar_gz(memory_source(compressed, 16384), target, options());
  ASSERT_TRUE(unpacked) << text_of(unpacked.error());
  auto root = find_source_root(target);
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(*root, target / "elvo-decomp-0.1.0");
  std::size_t compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(ELVO_FIXTURES_DIR) / "elvo-game")) {
    if (!e.is_regular_file()) continue;
    const auto relative = fs::relative(e.path(), fs::path(ELVO_FIXTURES_DIR) / "elvo-game");
    EXPECT_EQ(test::read_file(*root / relative), test::read_file(e.path())) << relative;
    ++compared;
  }
  EXPECT_GE(compared, 5u);
  EXPECT_EQ(test::read_file(*root / long_path), "long path\n");
  const auto script = fs::status(*root / "scripts/run.sh").permissions();
  EXPECT_NE(script & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(*root / "Cargo.toml").permissions() & fs::perms::owner_exec, fs::perms::none);
  const auto time = std::chrono::file_clock::to_sys(fs::last_write_time(*root / "Cargo.toml"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(), test::GIT_ARCHIVE_TIME);
}

}  // namespace
}  // namespace elvo
