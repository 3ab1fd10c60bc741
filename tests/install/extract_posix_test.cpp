/*
 * Unpacks release archives on a POSIX system and checks what reaches the disk: paths, permission
 * bits, links already in the target, times and the exact error texts. Most tests build a tar in
 * memory, pass it to the fixture's release and then read the files below target; two take archives
 * made by bsdtar and git instead. The fixture supplies dir, target and the unpack options.
 * Expected errors contain the system's own words and numbers, so they depend on the platform's
 * errno values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/byte_source.h"
#include "install/extract.h"
#include "install/gzip_stream.h"
#include "support/file_size_limit.h"
#include "support/git_archive.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"
#include "support/unpack_fixture.h"

namespace elvo {
namespace {

namespace fs = std::filesystem;
using test::project;
using test::TarWriter;

using test::text_of;

// Gives the shared fixture a name of its own here, which the tests and the instantiation below
// must both use to form one suite.
class Unpack : public test::UnpackFixture {};

// Runs every test of the suite twice, with 0 and with 4 as the number of writer threads, so
// results must not depend on how the work is divided.
INSTANTIATE_TEST_SUITE_P(Writers, Unpack, ::testing::Values(0u, 4u), test::writer_setting_name);

TEST_P(Unpack, RootAndDotComponentsAreIgnored) {
  TarWriter tar;
  // Empty and "." components drop out: "//top///a//b" lands at top/a/b below the target, not at
  // the file system's root. The last entry, "./", has no component left and must still not be an
  // error.
  tar.file("/top/Cargo.toml", "abs").file("//top///a//b", "slashes").file("./top/./c/./d", "dots").folder("./").end();
  auto root = release(tar.bytes());
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(test::read_file(target / "top/Cargo.toml"), "abs");
  EXPECT_EQ(test::read_file(target / "top/a/b"), "slashes");
  EXPECT_EQ(test::read_file(target / "top/c/d"), "dots");
}

TEST_P(Unpack, ModesKeepOnlyTheOwnersExecuteBitAndSafeBits) {
  // With the mask cleared, the modes seen below are those the unpacker asked for; a usual mask
  // such as 022 would hide a group or world write bit. The mask belongs to the whole process, so
  // it is put back before an assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  TarWriter tar;
  project(tar).file("top/suid", "x", 06777).file("top/readonly", "x", 0444).file("top/owner", "x", 0700);
  tar.file("top/shared", "x", 0666).file("top/sticky", "x", 01755).end();
  auto root = release(tar.bytes());
  ::umask(old_mask);
  ASSERT_TRUE(root) << text_of(root.error());
  auto mode = [&](const char* name) { return static_cast<unsigned>(fs::status(target / "top" / name).permissions()); };
  // Each expected value equals (mode & 0755) | 0600. For example 0444 gains the owner's write bit
  // and becomes 0644, while 06777 loses the set-id bits and the write bits of group and others.
  EXPECT_EQ(mode("suid"), 0755u);
  EXPECT_EQ(mode("readonly"), 0644u);
  EXPECT_EQ(mode("owner"), 0700u);
  EXPECT_EQ(mode("shared"), 0644u);
  EXPECT_EQ(mode("sticky"), 0755u);
}

TEST_P(Unpack, AnExistingFileIsReplacedNotWrittenThrough) {
  fs::create_directories(dir / "outside");
  test::write_file(dir / "outside/victim", "original");
  outside_expected = {"victim"};
  fs::create_directories(target / "top");
  // Both names now lead to the same file data, so opening the existing file and writing to it
  // would change the victim as well. Only a new file under this name keeps the two apart.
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
  // The error names the folder that leads out, not the file below it: the entry is refused at its
  // parent, before anything is created through the link.
  EXPECT_EQ(text_of(result.error()),
            "Unpacked path lies outside the target folder: \"" + (target / "top/escape").string() + "\"");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_P(Unpack, WriteErrorsNameThePath) {
  // The folder has something in it, so it could not be removed as an empty one to make room for
  // the file.
  fs::create_directories(target / "top/blocker/inside");
  TarWriter tar;
  project(tar).file("top/blocker", "cannot replace a folder").file("top/later", "l").end();
  auto result = release(tar.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()),
            "Cannot create file \"" + (target / "top/blocker").string() + "\": Is a directory (os error 21)");

  test::write_file(target / "top/plain", "a file");
  TarWriter folder_over_file;
  // No entry names top/plain as a folder; it is needed only as the parent of child, and the file
  // written above stands in its place.
  project(folder_over_file).file("top/plain/child", "c").end();
  auto parent = release(folder_over_file.bytes());
  ASSERT_FALSE(parent);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text and leaves the system's reason open.
  EXPECT_EQ(text_of(parent.error()).rfind("Cannot create folder \"" + (target / "top/plain").string() + "\": ", 0), 0u)
      << text_of(parent.error());
}

// A folder that cannot be made is reported with the system's words for it, before any later refusal,
// whichever writer met it first.
TEST_P(Unpack, AFolderInTheWayOfAFileIsTheErrorReported) {
  TarWriter tar;
  project(tar).folder("top/blocked/");
  // Files under the blocked folder alternate with files under a good one, so with several writers
  // some may succeed before the failure is known. The link at the end would be refused with
  // another text, which must not replace the folder's error.
  for (int i = 0; i < 200; ++i) tar.file("top/blocked/" + std::to_string(i), "i").file("top/other/" + std::to_string(i), "o");
  tar.entry({.name = "top/link", .typeflag = '2', .linkname = "Cargo.toml"}).end();
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(target);
    fs::create_directories(target / "top");
    test::write_file(target / "top/blocked", "in the way");
    auto result = release(tar.bytes());
    ASSERT_FALSE(result);
    EXPECT_EQ(text_of(result.error()),
              "Cannot create folder \"" + (target / "top/blocked").string() + "\": File exists (os error 17)");
    // These files come after the failed folder in the archive, so whatever was already made of
    // them has to be gone again.
    EXPECT_FALSE(fs::exists(target / "top/other")) << round;
  }
}

// Entry paths come from the archive: error texts cut and escape them, the target's part stays whole.
TEST_P(Unpack, ErrorTextsShowArchivePathsCutAndEscaped) {
  // The path is 216 bytes long (4 + 60 + 1 + 60 + 1 + 90), enough to be cut.
  const std::string deep = "top/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(90, 'c');
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"top/line\nfeed\x01", "top/line\\nfeed\\u{1}"},
      {"top/caf\xFF\"q\\", "top/caf\\xFF\\\"q\\\\"},
      {deep, deep.substr(0, 199) + "…"},  // 199 bytes below the target, after its separator
  };
  for (const auto& c : cases) {
    fs::remove_all(target);
    fs::create_directory(target);
    TarWriter tar;
    // The pax path replaces the short name in the header. The same path comes first as a folder
    // and then as a file, so the file fails and its path appears in the error.
    project(tar).pax({{"path", c.name + "/"}}).folder("top/d/");
    tar.pax({{"path", c.name}}).file("top/f", "a file where a folder is").end();
    auto result = release(tar.bytes());
    ASSERT_FALSE(result) << c.shown;
    EXPECT_EQ(text_of(result.error()),
              "Cannot create file \"" + target.string() + "/" + c.shown + "\": Is a directory (os error 21)");
  }
  TarWriter too_long;
  // The last component has 301 bytes, more than the usual limit of 255. Of the path, 199 bytes are
  // shown: "top/" and 195 times n.
  project(too_long).pax({{"path", "top/" + std::string(300, 'n') + "\x7f"}}).file("top/f", "x").end();
  auto result = release(too_long.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()), "Cannot create file \"" + target.string() + "/top/" + std::string(195, 'n') +
                                         "…\": File name too long (os error 36)");
}

TEST_P(Unpack, AFailedWriteIsTheOperationsError) {
  TarWriter tar;
  project(tar).file("top/big", std::string(3 * 1024 * 1024, 'b')).file("top/after", "a").end();
  const std::string compressed = test::gzip(tar.bytes());
  Result<void> result;
  {
    // The limit of 1 MiB stops the 3 MiB file partway. It lasts only for this block, so the result
    // is declared outside and checked once the limit is gone.
    test::FileSizeLimit limit(1024 * 1024);
    if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
    result = unpack_tar_gz(memory_source(compressed, 3001), target, options());
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()),
            "Cannot write file \"" + (target / "top/big").string() + "\": File too large (os error 27)");
}

// bsdtar's v7 format marks folders only by the final "/" of a regular file's name.
TEST_P(Unpack, UnpacksARealV7ArchiveFromBsdtar) {
  const fs::path tree = dir / "outside/tree";
  fs::create_directories(tree / "top/src/deep");
  fs::create_directories(tree / "top/assets");
  test::write_file(tree / "top/Cargo.toml", "[workspace]\n");
  test::write_file(tree / "top/src/main.rs", "fn main() {}\n");
  test::write_file(tree / "top/src/deep/mod.rs", "// deep\n");
  const fs::path archive = dir / "outside/v7.tar";
  const std::string command =
      "bsdtar --format=v7 -cf '" + archive.string() + "' -C '" + tree.string() + "' top";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string tar = test::read_file(archive);
  // The archive is in memory by now, so the source tree can go before unpacking.
  fs::remove_all(dir / "outside");
  // The archive does hold folders as regular-file entries.
  ASSERT_GE(tar.size(), 512u);
  EXPECT_EQ(tar.substr(0, 4), "top/");
  EXPECT_TRUE(tar[156] == '\0' || tar[156] == '0') << int{tar[156]};

  auto root = release(tar);
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(*root, target / "top");
  EXPECT_EQ(test::read_file(target / "top/src/deep/mod.rs"), "// deep\n");
  EXPECT_EQ(test::read_file(target / "top/src/main.rs"), "fn main() {}\n");
  EXPECT_TRUE(fs::is_directory(target / "top/assets"));
}

// The fixture project as `git archive` packs it: a pax global header first, as GitHub's archives have.
TEST_P(Unpack, UnpacksAGitArchiveOfTheFixtureProject) {
  // The project plus a path too long for a plain header and a script that must stay executable.
  const fs::path project = dir / "outside/project";
  fs::create_directories(project);
  fs::copy(fs::path(ELVO_FIXTURES_DIR) / "elvo-game", project, fs::copy_options::recursive);
  // This makes 126 bytes, while the name field of a tar header holds 100.
  const std::string long_path = "assets/" + std::string(110, 'l') + "/data.txt";
  test::write_file(project / long_path, "long path\n");
  test::write_file(project / "scripts/run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(project / "scripts/run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  const std::string compressed = test::git_archive_tar_gz(project, dir / "outside", "elvo-decomp-0.1.0");
  ASSERT_FALSE(compressed.empty());
  fs::remove_all(dir / "outside");
  // Opens the compressed bytes a first time just to look at the first header: type "g" proves that
  // the archive starts with a global record. The unpacking below reads them again from the start.
  auto gzip = GzipStream::open(memory_source(compressed));
  ASSERT_TRUE(gzip);
  std::string first_block(512, '\0');
  ASSERT_EQ(read_fully(GzipStream::into_source(std::move(*gzip)), first_block), Result<std::size_t>(512));
  EXPECT_EQ(first_block[156], 'g');

  auto unpacked = unpack_tar_gz(memory_source(compressed, 16384), target, options());
  ASSERT_TRUE(unpacked) << text_of(unpacked.error());
  // Unpacking returns no path, so the single top-level folder is looked up afterwards.
  auto root = find_source_root(target);
  ASSERT_TRUE(root) << text_of(root.error());
  EXPECT_EQ(*root, target / "elvo-decomp-0.1.0");
  std::size_t compared = 0;
  // The walk goes over the fixture and not the unpacked tree, so a file lost on the way fails the
  // comparison. The two files added above are not in the fixture and are checked separately.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(ELVO_FIXTURES_DIR) / "elvo-game")) {
    if (!e.is_regular_file()) continue;
    const auto relative = fs::relative(e.path(), fs::path(ELVO_FIXTURES_DIR) / "elvo-game");
    EXPECT_EQ(test::read_file(*root / relative), test::read_file(e.path())) << relative;
    ++compared;
  }
  // An empty fixture folder would otherwise pass without comparing anything.
  EXPECT_GE(compared, 5u);
  EXPECT_EQ(test::read_file(*root / long_path), "long path\n");
  const auto script = fs::status(*root / "scripts/run.sh").permissions();
  EXPECT_NE(script & fs::perms::owner_exec, fs::perms::none);
  // Checks the other direction as well: marking every file executable would satisfy the script's
  // check alone.
  EXPECT_EQ(fs::status(*root / "Cargo.toml").permissions() & fs::perms::owner_exec, fs::perms::none);
  // The file clock may count from another epoch, so the time is converted to the system clock
  // before its seconds are compared.
  const auto time = std::chrono::file_clock::to_sys(fs::last_write_time(*root / "Cargo.toml"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(), test::GIT_ARCHIVE_TIME);
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
