#include "install/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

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

// 100 folders, one in the other (more than the unpacker keeps open, and past Windows' short paths), then
// a file at each level from the bottom up: every level is made relative to the one above it, and one
// forgotten is found again. More levels cost minutes under Wine, whose server walks each path it opens.
TEST_P(Unpack, DeepTreesUnpackWhateverIsRemembered) {
  TarWriter tar;
  project(tar);
  std::vector<std::string> levels{"top"};
  for (int i = 0; i < 100; ++i) levels.push_back(levels.back() + "/level" + std::to_string(i % 10));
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

// Folders are made by whichever writer first needs them, parents first: a file may come before its
// folder's own entry, a folder's entry after files deep below it, a tree wider than the folders kept
// open. Every shape gives the same tree, at the usual bounds and at the smallest.
TEST_P(Unpack, FoldersArriveInAnyOrderAroundTheirFiles) {
  struct Shape {
    const char* name;
    std::function<void(TarWriter&, std::map<std::string, std::string>&)> add;
  };
  // Long paths by pax records; the header's own name field is cut.
  auto file = [](TarWriter& tar, std::map<std::string, std::string>& files, const std::string& path) {
    tar.pax({{"path", path}}).file(path.substr(0, 100), path);
    files[path] = path;
  };
  auto folder = [](TarWriter& tar, const std::string& path) { tar.pax({{"path", path + "/"}}).folder("top/cut/"); };
  const Shape shapes[] = {
      {"files before their folders",
       [&](TarWriter& tar, auto& files) {
         file(tar, files, "top/a/b/c/early");
         folder(tar, "top/a");
         folder(tar, "top/a/b");
         folder(tar, "top/a/b/c");
         file(tar, files, "top/a/b/c/late");
         file(tar, files, "top/a/side");
         folder(tar, "top/a/b/empty");
         files["top/a/b/empty"] = "";
       }},
      {"a folder's entry after files deep below it",
       [&](TarWriter& tar, auto& files) {
         std::string deep = "top/d";
         for (int i = 0; i < 40; ++i) deep += "/" + std::to_string(i);
         file(tar, files, deep + "/bottom");
         for (std::string at = deep; at != "top"; at = at.substr(0, at.rfind('/'))) {
           folder(tar, at);
           file(tar, files, at + "/here");
         }
       }},
      {"wide, folders revisited",
       [&](TarWriter& tar, auto& files) {
         for (int round = 0; round < 3; ++round)
           for (int i = 0; i < 150; ++i) {
             const std::string at = "top/w" + std::to_string(i % 15) + "/" + std::to_string(i);
             if (round == 1) folder(tar, at);
             file(tar, files, at + "/f" + std::to_string(round));
           }
       }},
  };
  for (const Shape& shape : shapes) {
    TarWriter tar;
    std::map<std::string, std::string> files{{"top/Cargo.toml", "[workspace]\n"}};
    shape.add(project(tar), files);
    tar.end();
    const std::string compressed = test::gzip(tar.bytes());
    for (const Bounds b : BOUNDS) {
      fs::remove_all(target);
      fs::create_directory(target);
      auto unpacked = unpack_tar_gz(memory_source(compressed, 4096), target, bounded(options(), b));
      ASSERT_TRUE(unpacked) << shape.name << ": " << text_of(unpacked.error());
      // Folders as empty texts.
      std::map<std::string, std::string> expected = files, found;
      for (const auto& [path, data] : files)
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
          expected.emplace(path.substr(0, slash), "");
      for (const auto& e : fs::recursive_directory_iterator(target))
        found[fs::relative(e.path(), target).generic_string()] = e.is_directory() ? "" : test::read_file(e.path());
      EXPECT_EQ(found, expected) << shape.name << " " << b.open_folders;
    }
  }
}

// A folder whose entry came and a file of the same path after it: the file meets the folder, made
// first whatever writer holds it, and fails on it, as creating a file where a folder is fails.
TEST_P(Unpack, AFileAfterAFolderNotYetMadeFailsOnIt) {
  TarWriter tar;
  project(tar);
  // Keeps one writer busy while the folder waits behind its files.
  for (int i = 0; i < 1000; ++i) tar.file("top/f/" + std::to_string(i), "f");
  tar.folder("top/a/");
  // Lent to the writers, so it goes at once and the next file in a batch of its own.
  tar.file("top/big", std::string(64 * 1024, 'b')).file("top/a", "file").file("top/later", "l").end();
  const std::string compressed = test::gzip(tar.bytes());
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(target);
    fs::create_directory(target);
    auto result = unpack_tar_gz(memory_source(compressed, 65536), target, options());
    ASSERT_FALSE(result) << round;
    const std::string text = text_of(result.error());
    EXPECT_TRUE(text.starts_with("Cannot create file \"") && text.find("top") != std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(target / "top/a")) << round;
    EXPECT_EQ(test::read_file(target / "top/f/999"), "f") << round;
    EXPECT_FALSE(fs::exists(target / "top/later")) << round;
  }
}

// A folder that cannot be made (a file in its way) fails the unpacking at its entry: that error is the
// one reported although a refused entry comes later, what entries after it made is taken back, and
// what came before stays.
TEST_P(Unpack, AFolderThatCannotBeMadeIsTheErrorAndLaterEntriesAreTakenBack) {
  TarWriter tar;
  project(tar);
  for (int i = 0; i < 300; ++i) tar.file("top/before/" + std::to_string(i), "b");
  tar.folder("top/blocked/").file("top/blocked/inside", "i");
  for (int i = 0; i < 300; ++i) tar.file("top/after/" + std::to_string(i % 30) + "/" + std::to_string(i), "a");
  tar.entry({.name = "top/link", .typeflag = '2', .linkname = "Cargo.toml"}).end();
  const std::string compressed = test::gzip(tar.bytes());
  for (const Bounds b : BOUNDS) {
    for (int round = 0; round < 3; ++round) {
      fs::remove_all(target);
      fs::create_directories(target / "top");
      test::write_file(target / "top/blocked", "in the way");
      auto result = unpack_tar_gz(memory_source(compressed, 65536), target, bounded(options(), b));
      ASSERT_FALSE(result);
      const std::string text = text_of(result.error());
      EXPECT_TRUE(text.starts_with("Cannot create folder \"") && text.find("blocked\"") != std::string::npos) << text;
      EXPECT_EQ(test::read_file(target / "top/before/299"), "b") << round;
      EXPECT_EQ(test::read_file(target / "top/blocked"), "in the way") << round;
      EXPECT_FALSE(fs::exists(target / "top/after")) << b.open_folders << " " << round;
      EXPECT_FALSE(fs::exists(fs::symlink_status(target / "top/link"))) << round;
    }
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

// Every file below `root` with its bytes, and every folder (as "name/").
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).generic_string();
    if (e.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = test::read_file(e.path());
    }
  }
  return tree;
}

std::string counted_text(std::size_t size, unsigned seed) {
  std::string text;
  for (unsigned i = seed; text.size() < size; ++i) text += std::to_string(i * 2654435761u) + ",";
  text.resize(size);
  return text;
}

// Inflating on the reading thread and on a thread of its own, with the fixture's writers.
UnpackOptions with_inflate_thread(UnpackOptions options, bool inflate_thread) {
  options.inflate_thread = inflate_thread;
  return options;
}

// The decoded blocks' seams and the source's pieces fall anywhere in headers, records and data, and a
// second gzip member starts inside a file's data: the tree is the same whatever the pieces.
TEST_P(Unpack, PiecesOfAnySizeGiveTheSameTree) {
  TarWriter tar;
  project(tar).folder("top/src/").file("top/src/main.rs", "fn main() {}\n").file("top/empty", "");
  tar.pax({{"path", "top/" + std::string(150, 'p')}}).file("top/short", counted_text(5000, 1));
  tar.file("top/big", counted_text(700 * 1024 + 3, 2));
  for (int i = 0; i < 200; ++i) tar.file("top/many/f" + std::to_string(i), counted_text(static_cast<std::size_t>(i * 37), 3));
  tar.file("top/last", counted_text(300 * 1024, 4)).end();
  const std::string& bytes = tar.bytes();
  const std::size_t split = bytes.size() / 3 + 101;  // inside "top/big"
  const std::string compressed = test::gzip(bytes.substr(0, split)) + test::gzip(bytes.substr(split));

  std::map<std::string, std::string> expected;
  for (const bool inflate_thread : {false, true}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, std::size_t{1} << 20, SIZE_MAX}) {
      fs::remove_all(target);
      fs::create_directory(target);
      auto unpacked = unpack_tar_gz(memory_source(compressed, piece), target, with_inflate_thread(options(), inflate_thread));
      ASSERT_TRUE(unpacked) << text_of(unpacked.error()) << " " << piece << " " << inflate_thread;
      auto tree = tree_of(target);
      if (expected.empty()) {
        expected = tree;
        EXPECT_EQ(expected.size(), 209u);
        EXPECT_EQ(expected["top/big"], counted_text(700 * 1024 + 3, 2));
        EXPECT_EQ(expected["top/last"], counted_text(300 * 1024, 4));
        EXPECT_EQ(expected["top/many/f199"], counted_text(199 * 37, 3));
      }
      EXPECT_TRUE(tree == expected) << "pieces of " << piece << ", inflating on its own thread: " << inflate_thread;
    }
  }
}

// Large files' data is lent to the writers in the inflating thread's blocks, several spans to a batch:
// whatever the blocks' size and number and the batches' size, every file arrives whole, be it one
// span, a block exactly, or many blocks with their seams anywhere in it, and a refused entry met while
// a batch holds spans still leaves every earlier file whole.
TEST_P(Unpack, LentDataArrivesWholeWhateverTheBlocks) {
  constexpr std::size_t KiB = 1024;
  struct Blocks {
    std::size_t bytes, count, batch;
  };
  const Blocks cases[] = {{32 * KiB, 2, 256 * KiB}, {40 * KiB + 7, 3, 4 * KiB}, {64 * KiB, 8, 64 * KiB},
                          {256 * KiB, 8, 256 * KiB}, {256 * KiB, 3, 1024 * KiB}};
  for (const bool refused : {false, true}) {
    TarWriter tar;
    project(tar);
    std::map<std::string, std::string> files;
    auto add = [&](const std::string& name, std::string content) {
      tar.file("top/" + name, content);
      files[name] = std::move(content);
    };
    unsigned seed = 10;
    for (const std::size_t size : {32 * KiB, 32 * KiB + 1, 40 * KiB + 7, 64 * KiB, 256 * KiB, 700 * KiB + 5})
      add("one-" + std::to_string(size), counted_text(size, seed++));
    for (int i = 0; i < 40; ++i) {  // lent and copied files taking turns
      const std::size_t size = i % 2 == 0 ? 33 * KiB + static_cast<std::size_t>(i) * 911 : 700;
      add("mixed-" + std::to_string(i), counted_text(size, seed++));
    }
    add("huge", counted_text(2 * 1024 * KiB + 17, seed++));
    if (refused) tar.entry({.name = "top/link", .typeflag = '2', .linkname = "huge"});
    tar.file("top/after", counted_text(100 * KiB, seed++)).end();
    if (!refused) files["after"] = counted_text(100 * KiB, seed - 1);
    const std::string compressed = test::gzip(tar.bytes());
    for (const auto& c : cases) {
      fs::remove_all(target);
      fs::create_directory(target);
      UnpackOptions o{.writer_threads = GetParam(), .piece_size = c.batch, .queue_bytes = 4 * c.batch};
      o.inflate_chunk_bytes = c.bytes;
      o.inflate_chunks = c.count;
      auto unpacked = unpack_tar_gz(memory_source(compressed, 70000), target, o);
      const std::string where = std::to_string(c.bytes) + " x " + std::to_string(c.count) + ", batches of " +
                                std::to_string(c.batch) + (refused ? ", refused" : "");
      if (refused) {
        ASSERT_FALSE(unpacked) << where;
        EXPECT_EQ(text_of(unpacked.error()), "Unexpected link or special file in source release") << where;
      } else {
        ASSERT_TRUE(unpacked) << text_of(unpacked.error()) << " " << where;
      }
      auto tree = tree_of(target / "top");
      tree.erase("Cargo.toml");
      EXPECT_EQ(tree.size(), files.size()) << where;
      for (const auto& [name, content] : files) ASSERT_TRUE(tree[name] == content) << name << ": " << where;
    }
  }
}

// What only reading on past the archive's end finds (a damaged trailer, stray bytes, a failing source)
// is found by the inflating thread after the reader has taken every entry; its text is the same.
TEST_P(Unpack, DamageAfterTheLastEntryKeepsItsText) {
  TarWriter tar;
  project(tar).file("top/data", counted_text(400 * 1024, 5)).end();
  // Zero bytes after the end, as tar pads to its record size: the last inflate calls decode only them,
  // so the damage shows once the reader has taken every entry and the end.
  tar.raw(std::string(600 * 1024, '\0'));
  const std::string compressed = test::gzip(tar.bytes());
  struct Case {
    const char* name;
    std::string bytes;
    bool source_fails;  // after its bytes, instead of the end
    const char* error;
  };
  std::string bad_crc = compressed, bad_length = compressed;
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  bad_length[bad_length.size() - 1] ^= 0x40;
  const Case cases[] = {
      {"the source fails at the end", compressed, true, "network went away"},
      {"the source fails in the trailer", compressed.substr(0, compressed.size() - 5), true, "network went away"},
      {"bad CRC", bad_crc, false, "Invalid gzip data: incorrect data check"},
      {"bad length", bad_length, false, "Invalid gzip data: incorrect length check"},
      {"stray bytes", compressed + "stray", false, "Invalid gzip data: unexpected data after the stream"},
      {"zero bytes", compressed + std::string(1000, '\0'), false, "Invalid gzip data: unexpected data after the stream"},
      {"cut in the trailer", compressed.substr(0, compressed.size() - 2), false, "Invalid gzip data: truncated stream"},
  };
  for (const auto& c : cases) {
    for (const bool inflate_thread : {false, true}) {
      fs::remove_all(target);
      fs::create_directory(target);
      ByteSource source = memory_source(c.bytes, 7000);
      if (c.source_fails) {
        source = [inner = std::move(source)](std::span<char> buffer) -> Result<std::size_t> {
          auto n = inner(buffer);
          if (n && *n == 0) return fail("network went away");
          return n;
        };
      }
      auto unpacked = unpack_tar_gz(source, target, with_inflate_thread(options(), inflate_thread));
      ASSERT_FALSE(unpacked) << c.name << " " << inflate_thread;
      EXPECT_EQ(text_of(unpacked.error()), c.error) << c.name << " " << inflate_thread;
      // Every entry was taken before the damage showed.
      EXPECT_TRUE(test::read_file(target / "top/data") == counted_text(400 * 1024, 5)) << c.name << " " << inflate_thread;
    }
  }
}

// The threads of this process where the system lists them (Linux), else nullopt.
std::optional<std::size_t> thread_count() {
  // A runtime may start a helper thread of its own with the first thread (ThreadSanitizer does): one
  // started and joined first makes sure it is counted on both sides.
  std::thread([] {}).join();
  auto count = []() -> std::optional<std::size_t> {
    std::error_code error;
    fs::directory_iterator tasks("/proc/self/task", error);
    if (error) return std::nullopt;
    return static_cast<std::size_t>(std::distance(tasks, fs::directory_iterator()));
  };
  // A thread just joined can still be listed for a moment while it finishes exiting: the count is
  // the one two looks a little apart agree on. A thread left running is counted every time.
  std::optional<std::size_t> last = count();
  for (int look = 0; look < 100; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::optional<std::size_t> now = count();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// The beginning of an archive whose third entry is refused and whose fourth is a file that never ends:
// after it, `zeros` (a gzip member of 1 MiB of zero bytes) is what a source serves again and again.
struct EndlessArchive {
  std::string head;
  std::string zeros = test::gzip(std::string(1024 * 1024, '\0'));
};

EndlessArchive endless_archive() {
  TarWriter tar;
  project(tar).entry({.name = "top/link", .typeflag = '2', .linkname = "Cargo.toml"});
  tar.entry({.name = "top/endless", .size = std::uint64_t{1} << 40});
  return {test::gzip(tar.bytes())};
}

// A refused entry early in a stream that never ends: the call returns with the refusal, having read
// only a little of the stream, and the inflating thread is stopped with it.
TEST_P(Unpack, ARefusedEntryInAnEndlessStreamEndsPromptly) {
  const EndlessArchive archive = endless_archive();
  for (const bool inflate_thread : {false, true}) {
    fs::remove_all(target);
    fs::create_directory(target);
    auto served = std::make_shared<std::atomic<int>>(0);  // members of zeros begun
    auto endless = [&archive, served, offset = std::size_t{0}](std::span<char> buffer) mutable -> Result<std::size_t> {
      const std::string& part = offset < archive.head.size() ? archive.head : archive.zeros;
      const std::size_t begin = offset < archive.head.size() ? offset : (offset - archive.head.size()) % part.size();
      if (begin == 0 && &part == &archive.zeros) served->fetch_add(1);
      // Far more than anyone reads ahead: a stream that is drained rather than left ends the test.
      if (served->load() > 1000) return fail("read on after the refusal");
      const std::size_t n = std::min(buffer.size(), part.size() - begin);
      std::copy_n(part.data() + begin, n, buffer.data());
      offset += n;
      return n;
    };
    const auto threads_before = thread_count();
    auto unpacked = unpack_tar_gz(endless, target, with_inflate_thread(options(), inflate_thread));
    EXPECT_EQ(thread_count(), threads_before) << inflate_thread;
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(text_of(unpacked.error()), "Unexpected link or special file in source release");
    EXPECT_EQ(test::read_file(target / "top/Cargo.toml"), "[workspace]\n");
    // A few MiB at most were inflated ahead; nothing reads the source once the call is back.
    const int after_return = served->load();
    EXPECT_LT(after_return, 8) << inflate_thread;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(served->load(), after_return) << inflate_thread;
  }
}

// The same when the source then stalls, as a download does: the interrupt ends the inflating thread's
// blocked read before the call returns.
TEST_P(Unpack, ARefusedEntryInterruptsAStalledSource) {
  const EndlessArchive archive = endless_archive();
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  auto reading = std::make_shared<std::atomic<int>>(0);  // calls of the source in progress
  auto stalling = [&archive, interrupted, reading, offset = std::size_t{0}](std::span<char> buffer) mutable -> Result<std::size_t> {
    if (offset < archive.head.size()) {
      const std::size_t n = std::min(buffer.size(), archive.head.size() - offset);
      std::copy_n(archive.head.data() + offset, n, buffer.data());
      offset += n;
      return n;
    }
    reading->fetch_add(1);
    // Gives up after a while, so that a missing interrupt fails the test rather than hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!interrupted->load() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reading->fetch_sub(1);
    return fail("the transfer was cancelled");
  };
  const auto start = std::chrono::steady_clock::now();
  const auto threads_before = thread_count();
  auto unpacked = unpack_tar_gz(stalling, target, with_inflate_thread(options(), true), [interrupted] { interrupted->store(true); });
  EXPECT_EQ(thread_count(), threads_before);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(text_of(unpacked.error()), "Unexpected link or special file in source release");
  EXPECT_TRUE(interrupted->load());
  EXPECT_EQ(reading->load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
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
