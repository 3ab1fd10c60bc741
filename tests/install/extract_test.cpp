#include "install/extract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "install/byte_source.h"
#include "install/file_ops.h"
#include "install/folder_ops.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"
#include "support/unpack_fixture.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::project;
using test::TarHeader;
using test::TarWriter;

using test::text_of;

class Unpack : public test::UnpackFixture {};

INSTANTIATE_TEST_SUITE_P(Writers, Unpack, ::testing::Values(0u, 4u), test::writer_setting_name);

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

TEST_P(Unpack, ATargetNamedWithAFinalSlashWorksTheSame) {
  TarWriter tar;
  project(tar).file("top/src/main.rs", "fn main() {}\n").end();
  ASSERT_TRUE(unpack_tar_gz(memory_source(test::gzip(tar.bytes())), target / "", options()));
  EXPECT_EQ(test::read_file(target / "top/src/main.rs"), "fn main() {}\n");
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
                        {'1', "top/Cargo.toml"},
                        {'3', ""},
                        {'4', ""},
                        {'6', ""},
                        {'7', ""},
                        {'S', ""},
                        {'V', ""},
                        {'D', ""},
                        {'Z', ""},
                        {'9', ""}};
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
  auto content = [](int i) {
    return std::string(static_cast<std::size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
  };
  for (int i = 0; i < 400; ++i) tar.file("top/f" + std::to_string(i), content(i));
  tar.entry({.name = "top/link", .typeflag = '2', .linkname = "f1"});
  for (int i = 400; i < 420; ++i) tar.file("top/f" + std::to_string(i), content(i));
  tar.end();
  expect_error(tar.bytes(), "Unexpected link or special file in source release");
  for (int i = 0; i < 400; ++i) ASSERT_EQ(test::read_file(target / ("top/f" + std::to_string(i))), content(i)) << i;
  for (int i = 400; i < 420; ++i) EXPECT_FALSE(fs::exists(target / ("top/f" + std::to_string(i)))) << i;
}

// A file whose name (300 bytes in one component, by a pax path) no file system takes.
TarWriter& unwritable_file(TarWriter& tar, const std::string& folder, char fill) {
  const std::string path = folder + std::string(300, fill);
  return tar.pax({{"path", path}}).file(path.substr(0, 100), "cannot be created");
}

// A write that fails ends the unpacking at its entry, whatever the writers' timing: the error is that
// entry's, the entries before it stay written and nothing an entry after it made is left.
TEST_P(Unpack, NothingAfterAFailedWriteIsLeft) {
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(target);
    fs::create_directory(target);
    TarWriter tar;
    unwritable_file(project(tar), "top/", 'n').folder("top/after/").folder("top/after/deeper/");
    tar.file("top/after/deeper/file", "later").file("top/later/file", "later").end();
    auto result = release(tar.bytes());
    ASSERT_FALSE(result);
    EXPECT_EQ(text_of(result.error()).rfind("Cannot create file ", 0), 0u) << text_of(result.error());
    EXPECT_NE(text_of(result.error()).find("nnnnnnnnnn"), std::string::npos) << text_of(result.error());
    EXPECT_EQ(test::read_file(target / "top/Cargo.toml"), "[workspace]\n");
    EXPECT_FALSE(fs::exists(target / "top/after")) << round;
    EXPECT_FALSE(fs::exists(target / "top/later")) << round;
  }
}

// A writer busy with many files before its failing one still has the earliest failure: the one
// reported, in every run, although the writer with the later entries fails at once.
TEST_P(Unpack, TheFailureReportedIsTheEarliestInTheArchive) {
  TarWriter tar;
  project(tar);
  for (int i = 0; i < 1022; ++i) tar.file("top/f/" + std::to_string(i), std::string(static_cast<std::size_t>(i % 100), 'f'));
  unwritable_file(tar, "top/", 'n');
  for (int i = 0; i < 40; ++i) unwritable_file(tar, "top/m" + std::to_string(i) + "/", 'm');
  tar.end();
  const std::string compressed = test::gzip(tar.bytes());
  for (int round = 0; round < 4; ++round) {
    fs::remove_all(target);
    fs::create_directory(target);
    auto result = unpack_tar_gz(memory_source(compressed, 65536), target, options());
    ASSERT_FALSE(result);
    const std::string text = text_of(result.error());
    EXPECT_NE(text.find("nnnnnnnnnn"), std::string::npos) << round << ": " << text;
    EXPECT_EQ(test::read_file(target / "top/f/1021"), std::string(21, 'f')) << round;
    EXPECT_FALSE(fs::exists(target / "top/m0")) << round;
  }
}

// What the unpacker remembers, at its usual bounds and at the smallest: every folder forgotten at once,
// and the record of what was sent cut every few entries.
struct Bounds {
  std::size_t open_folders;
  std::size_t remembered_entries;
};
constexpr Bounds BOUNDS[] = {{UnpackOptions{}.open_folders, UnpackOptions{}.remembered_entries}, {1, 4}};

UnpackOptions bounded(UnpackOptions o, Bounds b) {
  o.open_folders = b.open_folders;
  o.remembered_entries = b.remembered_entries;
  return o;
}

// 300 folders, one in the other, then a file at each level from the bottom up: every level is made
// relative to the one above it, and one forgotten is found again.
TEST_P(Unpack, DeepTreesUnpackWhateverIsRemembered) {
  TarWriter tar;
  project(tar);
  std::vector<std::string> levels{"top"};
  for (int i = 0; i < 300; ++i) levels.push_back(levels.back() + "/level" + std::to_string(i % 10));
  // Long paths by pax records; the header's own name field is cut.
  for (std::size_t i = 1; i < levels.size(); ++i) tar.pax({{"path", levels[i] + "/"}}).folder("top/cut/");
  for (std::size_t i = levels.size(); i-- > 1;) tar.pax({{"path", levels[i] + "/at"}}).file("top/cut", std::to_string(i));
  tar.end();
  const std::string compressed = test::gzip(tar.bytes());
  for (const Bounds b : BOUNDS) {
    // Removed by the engine: paths this long take the extended form on Windows.
    ASSERT_TRUE(remove_tree(target));
    fs::create_directory(target);
    auto unpacked = unpack_tar_gz(memory_source(compressed, 4096), target, bounded(options(), b));
    ASSERT_TRUE(unpacked) << b.open_folders << ": " << text_of(unpacked.error());
    for (std::size_t i = 1; i < levels.size(); ++i) {
      auto path = target / levels[i] / "at";
      ASSERT_EQ(read_whole_file(path.make_preferred()), std::to_string(i)) << b.open_folders << " " << i;
    }
  }
  ASSERT_TRUE(remove_tree(target));
  fs::create_directory(target);
}

// A later entry of a path waits for the earlier one even once the record of what was sent has
// forgotten it: when an entry between them fails, the earlier file stays and the later never comes.
TEST_P(Unpack, AnEarlierFileStaysAfterItsPathIsForgotten) {
  TarWriter tar;
  project(tar).file("top/same", "earlier");
  for (int i = 0; i < 200; ++i) tar.file("top/between/" + std::to_string(i), std::string(1000, 'b'));
  unwritable_file(tar, "top/", 'n').file("top/same", "later").end();
  const std::string compressed = test::gzip(tar.bytes());
  for (const Bounds b : BOUNDS) {
    for (int round = 0; round < 3; ++round) {
      fs::remove_all(target);
      fs::create_directory(target);
      UnpackOptions o{.writer_threads = GetParam(), .piece_size = 4096, .queue_bytes = 16384};
      auto result = unpack_tar_gz(memory_source(compressed, 4096), target, bounded(o, b));
      ASSERT_FALSE(result);
      EXPECT_NE(text_of(result.error()).find("nnnnnnnnnn"), std::string::npos) << text_of(result.error());
      EXPECT_EQ(test::read_file(target / "top/same"), "earlier") << b.remembered_entries << " " << round;
      EXPECT_EQ(test::read_file(target / "top/between/199"), std::string(1000, 'b'));
    }
  }
}

// A folder, then a file of its path (and the reverse, below): the file fails on the folder, as
// creating a file where a folder is fails, and what came before stays.
TEST_P(Unpack, AFileOverAnEarlierFolderFailsOnIt) {
  TarWriter tar;
  project(tar).folder("top/a/").file("top/a/inside", "inside");
  for (int i = 0; i < 20; ++i) tar.folder("top/other" + std::to_string(i) + "/");
  tar.file("top/a", "file").file("top/later", "l").end();
  for (const Bounds b : BOUNDS) {
    fs::remove_all(target);
    fs::create_directory(target);
    auto result = unpack_tar_gz(memory_source(test::gzip(tar.bytes()), 3001), target, bounded(options(), b));
    ASSERT_FALSE(result);
    const std::string text = text_of(result.error());
    EXPECT_TRUE(text.starts_with("Cannot create file \"") && text.find("top") != std::string::npos) << text;
    EXPECT_EQ(test::read_file(target / "top/a/inside"), "inside") << b.open_folders;
    EXPECT_FALSE(fs::exists(target / "top/later")) << b.open_folders;
  }
}

// A file, then a folder of the same path, then an entry inside it: the file is written, the folder
// fails on it, and the entry after it is not made, as if each entry were done before the next.
TEST_P(Unpack, AFolderOverAnEarlierFileFailsOnIt) {
  for (int round = 0; round < 6; ++round) {
    // Every other round with the smallest bounds.
    auto unpack = [&](const TarWriter& t) {
      return unpack_tar_gz(memory_source(test::gzip(t.bytes()), 3001), target, bounded(options(), BOUNDS[round % 2]));
    };
    fs::remove_all(target);
    fs::create_directory(target);
    TarWriter tar;
    project(tar).file("top/a", "file").folder("top/a/").file("top/a/b", "inside").file("top/later", "l").end();
    auto result = unpack(tar);
    ASSERT_FALSE(result);
    EXPECT_EQ(text_of(result.error()).rfind("Cannot create folder ", 0), 0u) << text_of(result.error());
    EXPECT_EQ(test::read_file(target / "top/a"), "file") << round;
    EXPECT_FALSE(fs::exists(target / "top/later")) << round;

    // The same when the folder comes only as the parent of a later file.
    fs::remove_all(target);
    fs::create_directory(target);
    TarWriter parent;
    project(parent).file("top/a", "file").file("top/a/b", "inside").file("top/later", "l").end();
    auto as_parent = unpack(parent);
    ASSERT_FALSE(as_parent);
    EXPECT_EQ(text_of(as_parent.error()).rfind("Cannot create folder ", 0), 0u) << text_of(as_parent.error());
    EXPECT_EQ(test::read_file(target / "top/a"), "file") << round;
    EXPECT_FALSE(fs::exists(target / "top/later")) << round;
  }
}

TEST_P(Unpack, TopLevelChecks) {
  struct Case {
    const char* name;
    TarWriter tar;
    const char* error;
  };
  Case cases[] = {
      {"two top-level folders", TarWriter().file("a/Cargo.toml", "x").file("b/Cargo.toml", "y"),
       "Not an Elvo source release"},
      {"a file beside the folder", TarWriter().file("top/Cargo.toml", "x").file("README", "y"),
       "Not an Elvo source release"},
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

// Real archives: curl's release tarball has v7 headers; star and node-tar keep times after the prefix's NUL.
TEST_P(Unpack, UnpacksV7AndStarStyleArchives) {
  using test::TarFormat;
  const std::string times = std::string("\0", 1) + "14633172771" + std::string("\0", 1) + "14633172772";
  TarWriter tar;
  tar.entry({.name = "top/", .typeflag = '5', .mode = 0755, .format = TarFormat::None});
  tar.entry({.name = "top/Cargo.toml", .format = TarFormat::None}, "[workspace]\n");
  tar.entry({.name = "top/old.c", .typeflag = '\0', .prefix = "../../v7-has-no-prefix", .format = TarFormat::None},
            "v7");
  tar.entry({.name = "star.js", .prefix = "top/lib" + times}, "star");
  tar.end();
  auto root = release(tar.bytes());
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(test::read_file(target / "top/old.c"), "v7");
  EXPECT_EQ(test::read_file(target / "top/lib/star.js"), "star");

  // The kinds and paths are judged as in any other header; a v7 "g" or "x" is no record but a kind.
  struct Case {
    TarHeader header;
    const char* error;
  };
  const Case refused[] = {
      {{.name = "top/link", .typeflag = '2', .linkname = "Cargo.toml", .format = TarFormat::None},
       "Unexpected link or special file in source release"},
      {{.name = "top/g", .typeflag = 'g', .format = TarFormat::None},
       "Unexpected link or special file in source release"},
      {{.name = "top/x", .typeflag = 'x', .format = TarFormat::None},
       "Unexpected link or special file in source release"},
      {{.name = "top/../up", .format = TarFormat::None}, "Unexpected path outside source directory"},
      {{.name = "top/../up", .prefix = times}, "Unexpected path outside source directory"},
  };
  for (const auto& c : refused) {
    fs::remove_all(target);
    fs::create_directory(target);
    TarWriter bad;
    project(bad).entry(c.header, "data").file("top/after", "after").end();
    expect_error(bad.bytes(), c.error);
    EXPECT_FALSE(fs::exists(target / "top/after")) << c.header.name;
    EXPECT_FALSE(fs::exists(dir / "up")) << c.header.name;
  }
}

// Old writers mark a folder by a final "/" on a regular file's name (typeflag NUL or "0"): a folder,
// with the folder rules.
TEST_P(Unpack, OldStyleFolderEntriesAreFolders) {
  using test::TarFormat;
  TarWriter tar;
  tar.entry({.name = "top/", .typeflag = '\0', .mode = 0755, .format = TarFormat::None});
  tar.entry({.name = "top/Cargo.toml", .typeflag = '\0', .format = TarFormat::None}, "[workspace]\n");
  tar.entry({.name = "top/src/", .typeflag = '0', .mode = 0755, .format = TarFormat::None});
  tar.entry({.name = "top/src/main.rs", .typeflag = '0', .format = TarFormat::None}, "fn main() {}\n");
  tar.entry({.name = "top/empty/", .typeflag = '0', .mode = 0755});
  tar.entry({.name = "top/also-empty/", .typeflag = '\0', .mode = 0755});
  tar.end();
  auto root = release(tar.bytes());
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(*root, target / "top");
  EXPECT_EQ(test::read_file(target / "top/src/main.rs"), "fn main() {}\n");
  for (const char* folder : {"top/src", "top/empty", "top/also-empty"})
    EXPECT_TRUE(fs::is_directory(target / folder)) << folder;

  // Data on such a folder is refused as on any folder, and nothing after it is read.
  for (const char typeflag : {'\0', '0'}) {
    fs::remove_all(target);
    fs::create_directory(target);
    TarWriter bad;
    project(bad).entry({.name = "top/data/", .typeflag = typeflag, .format = TarFormat::None}, "hidden");
    bad.file("top/after", "after").end();
    expect_error(bad.bytes(), "Tar folder entry with data");
    EXPECT_FALSE(fs::exists(target / "top/data")) << int{typeflag};
    EXPECT_FALSE(fs::exists(target / "top/after")) << int{typeflag};
  }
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

// Entries of one path spread over many batches and writers: the last one in the archive wins, and
// files split over batches of every size arrive whole.
TEST_P(Unpack, LaterEntriesOfAPathWinAcrossBatches) {
  auto content = [](int round, int i) {
    const auto size = static_cast<std::size_t>(i * 97 % 3000);
    return std::to_string(round) + ":" + std::string(size, static_cast<char>('a' + i % 26));
  };
  TarWriter tar;
  project(tar);
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 300; ++i) tar.file("top/f" + std::to_string(i), content(round, i));
    tar.file("top/big", std::string(static_cast<std::size_t>(40000 + round), static_cast<char>('0' + round)));
  }
  tar.end();
  const std::string compressed = test::gzip(tar.bytes());
  for (const std::size_t batch : {4096u, 65536u, 1u << 20}) {
    fs::remove_all(target);
    fs::create_directory(target);
    const UnpackOptions o{.writer_threads = GetParam(), .piece_size = batch, .queue_bytes = 4 * batch};
    auto unpacked = unpack_tar_gz(memory_source(compressed, 5000), target, o);
    ASSERT_TRUE(unpacked) << text_of(unpacked.error());
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(test::read_file(target / ("top/f" + std::to_string(i))), content(3, i)) << batch << " " << i;
    EXPECT_EQ(test::read_file(target / "top/big"), std::string(40003, '3')) << batch;
  }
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

// Header blocks keep a valid checksum after damage, so that the damage reaches the parsing behind it.
void fix_checksums(std::string& tar) {
  for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
    if (tar.compare(at + 257, 5, "ustar") != 0) continue;
    std::fill_n(tar.begin() + static_cast<std::ptrdiff_t>(at + 148), 8, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[at + i]);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::copy_n(field, 7, tar.begin() + static_cast<std::ptrdiff_t>(at + 148));
  }
}

TEST_P(Unpack, DamagedArchivesNeverWriteOutsideOrMakeLinks) {
  TarWriter tar;
  project(tar).pax({{"path", "top/" + std::string(120, 'p')}, {"mtime", "1.5"}}).file("top/x", "pax data");
  tar.gnu_long("top/" + std::string(110, 'g')).entry({.name = "g", .format = test::TarFormat::Gnu}, "gnu data");
  tar.folder("top/d/").file("top/d/f", std::string(700, 'f')).file("top/d/../../up", "u").end();
  std::mt19937 random(20240102);
  for (int round = 0; round < 400; ++round) {
    std::string damaged = tar.bytes();
    for (int k = 0; k <= round % 3; ++k) damaged[random() % damaged.size()] = static_cast<char>(random() % 256);
    if (round % 2 == 0) fix_checksums(damaged);
    fs::remove_all(target);
    fs::create_directory(target);
    ignore_failure(unpack_tar(memory_source(damaged, 1000), target, options()));  // either outcome; only what lands matters
    for (const auto& e : fs::recursive_directory_iterator(target)) {
      ASSERT_TRUE(e.is_regular_file() || (e.is_directory() && !e.is_symlink())) << round << ": " << e.path();
    }
    expect_nothing_outside();
    if (HasFailure()) FAIL() << "round " << round;
  }
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
