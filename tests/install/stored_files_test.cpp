/*
 * Checks how the disc image path is looked up, how optional text files are read and how a file is
 * replaced whole. Every test works in a temporary folder of its own. Where a lookup might fall
 * through to ELVO_ISO, ScopedEnv sets or unsets the variable first, so the surrounding environment
 * cannot decide the result. Failures are compared by their text, which is joined from a chain of
 * messages, and by a nonzero os_code where the system refused. One test joins both halves by
 * storing a path with the writer and looking it up again.
 */
#include "install/stored_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "install/wide_text.h"
#include "support/scoped_env.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Sorted because directory_iterator gives no fixed order; tests can then compare the whole list
// and notice any stray entry. Subfolders are listed by name but not entered.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Finds leftovers only by the ".tmp" prefix. Tests that compare the full entry_names list also
// catch leftovers of another name.
bool has_temp_entry(const fs::path& folder) {
  for (const auto& name : entry_names(folder))
    if (name.starts_with(".tmp")) return true;
  return false;
}

// --- disc_image_path -------------------------------------------------------------------------

struct DiscCase {
  const char* name;
  std::optional<std::string> stored;  // content of "disc-path", nullopt for no file
  std::optional<std::string> env;     // ELVO_ISO, nullopt for unset
  std::string expected;               // "" + default marker below
  bool expect_default = false;
};

// The order is stored file, then variable, then the default inside the data directory. A source
// that is present but empty still wins, so "" as stored content hides "/env/other.iso" and yields
// an empty path.
TEST(DiscImagePath, FallBackOrder) {
  const DiscCase cases[] = {
      {"stored wins over the variable", "/discs/elvo.iso", "/env/other.iso", "/discs/elvo.iso"},
      {"stored line feed is part of the path", "/discs/elvo.iso\n", std::nullopt, "/discs/elvo.iso\n"},
      {"stored blanks stay", "  /d/e f.iso \r\n", std::nullopt, "  /d/e f.iso \r\n"},
      {"empty stored file gives an empty path", "", "/env/other.iso", ""},
      {"stored UTF-8 kept", "/d/\xC3\xA9lvo \xE2\x82\xAC.iso", std::nullopt, "/d/\xC3\xA9lvo \xE2\x82\xAC.iso"},
      {"variable set", std::nullopt, "/env/elvo.iso", "/env/elvo.iso"},
      {"variable set to a relative name, no test", std::nullopt, "does not exist.iso", "does not exist.iso"},
      {"variable set but empty", std::nullopt, "", ""},
      {"variable unset", std::nullopt, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An engaged but empty optional still creates the file; only nullopt leaves it absent. The
    // case of the empty stored file depends on that difference.
    if (c.stored) write_file(dir / "disc-path", *c.stored);
    ScopedEnv env("ELVO_ISO", c.env);
    const auto path = disc_image_path(dir.path());
    ASSERT_TRUE(path) << error_text(path.error());
    // An empty expected string stands both for an empty path and for the default, so
    // expect_default has to tell them apart. Expected text goes through path_from_utf8 because a
    // path built from a narrow string on Windows is read in the system's code page.
    EXPECT_EQ(*path, c.expect_default ? dir / "Elvo (USA).iso" : path_from_utf8(c.expected));
  }
}

// A missing parent folder counts as no stored file, not as an error, and the default is returned
// although nothing exists at that place.
TEST(DiscImagePath, DefaultEvenWhenTheDataDirectoryIsMissing) {
  TempDir dir;
  ScopedEnv env("ELVO_ISO", std::nullopt);
  const auto path = disc_image_path(dir / "not" / "there");
  ASSERT_TRUE(path) << error_text(path.error());
  EXPECT_EQ(*path, dir / "not" / "there" / "Elvo (USA).iso");
}

// Something does exist under the name "disc-path" here, so the lookup has to report it. The
// variable is set to show that an unreadable entry is not passed over in its favour.
TEST(DiscImagePath, FolderNamedDiscPathFailsWithoutFallBack) {
  TempDir dir;
  fs::create_directory(dir / "disc-path");
  ScopedEnv env("ELVO_ISO", "/env/elvo.iso");
  const auto path = disc_image_path(dir.path());
  ASSERT_FALSE(path);
  const std::string file = (dir / "disc-path").string();
  ASSERT_EQ(path.error().chain.size(), 2u);
  EXPECT_NE(path.error().os_code, 0);
  // The system's wording differs between platforms, so the expected text is rebuilt from the
  // reported code. The two chain parts are the "Cannot read" message and that system text.
  EXPECT_EQ(error_text(path.error()), "Cannot read " + file + ": " + error_text(os_error(path.error().os_code)));
}

TEST(DiscImagePath, NonUtf8DiscPathFails) {
  TempDir dir;
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
  write_file(dir / "disc-path", "/discs/\xFF\xFE.iso");
  ScopedEnv env("ELVO_ISO", "/env/elvo.iso");
  const auto path = disc_image_path(dir.path());
  ASSERT_FALSE(path);
  EXPECT_EQ(error_text(path.error()),
            "Cannot read " + (dir / "disc-path").string() + ": stream did not contain valid UTF-8");
}

// --- read_optional_text ----------------------------------------------------------------------

TEST(ReadOptionalText, MissingFileOrFolderIsNothing) {
  TempDir dir;
  for (const fs::path& missing : {dir / "absent", dir / "no" / "such" / "folder" / "file"}) {
    const auto text = read_optional_text(missing);
    // There are two layers to check: the outer result says that no error happened, the inner
    // optional that there was no file.
    ASSERT_TRUE(text) << error_text(text.error());
    EXPECT_FALSE(*text) << missing;
  }
}

TEST(ReadOptionalText, WholeContentExactly) {
  TempDir dir;
  std::string big(200000, 'x');
  // The NUL far inside a large file would expose a reader that stops at a NUL or after its first
  // buffer. The "\r\n" content would expose a text-mode conversion, and the empty one must give an
  // engaged optional.
  big[123457] = '\0';
  for (const std::string& content : {std::string(), std::string("a\r\nb\n"), big}) {
    write_file(dir / "f", content);
    const auto text = read_optional_text(dir / "f");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, content);
  }
}

TEST(ReadOptionalText, FileInTheWayOfTheFolderIsAnError) {
  TempDir dir;
  write_file(dir / "plain", "x");
  // The path runs through a plain file, so nothing can exist there, yet this is an error and not
  // the empty result a missing folder gives.
  const auto text = read_optional_text(dir / "plain" / "f");
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().os_code, 0);
  EXPECT_EQ(error_text(text.error()),
            "Cannot read " + (dir / "plain" / "f").string() + ": " + error_text(os_error(text.error().os_code)));
}


TEST(ReadOptionalText, CutOffUtf8AtTheEndIsRejected) {
  TempDir dir;
  // 0xE2 opens a three-byte sequence and only one continuation byte follows, so the check must
  // also refuse a sequence still open at the end.
  write_file(dir / "f", "ok \xE2\x82");
  const auto text = read_optional_text(dir / "f");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().chain.back(), "stream did not contain valid UTF-8");
}

TEST(ReadOptionalText, RandomBytesNeverCrash) {
  TempDir dir;
  // The fixed seed gives the same byte strings on every run, so a failing round can be repeated.
  // Lengths run from 0 to 39, and the file exists in every round, which keeps ELVO_ISO out of
  // play.
  std::mt19937 engine(7);
  for (int round = 0; round < 500; ++round) {
    std::string bytes(engine() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(engine());
    write_file(dir / "disc-path", bytes);
    const auto path = disc_image_path(dir.path());
    if (path) {
      EXPECT_EQ(path->string(), bytes);
    } else {
      EXPECT_EQ(path.error().chain.back(), "stream did not contain valid UTF-8");
    }
  }
}

// --- write_file_atomically -------------------------------------------------------------------

TEST(WriteFileAtomically, CreatesMissingFolderAndParents) {
  TempDir dir;
  const fs::path folder = dir / "a" / "b" / "elvo-launcher";
  ASSERT_TRUE(write_file_atomically(folder, "installed", "0 v0.1.0\n"));
  EXPECT_EQ(read_file(folder / "installed"), "0 v0.1.0\n");
  EXPECT_EQ(entry_names(folder), std::vector<std::string>{"installed"});
}

TEST(WriteFileAtomically, ReplacesExactlyAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The explicit length is needed because the text begins with a NUL. The lone 0xC3 is not valid
  // UTF-8, so the writer must take bytes as they come.
  const std::string binary("\0\xFF\r\n\xC3", 5);
  // Each content replaces the one before, so a shorter or empty one after a longer one would show
  // any old tail left behind.
  for (const std::string& content : {std::string("first, and longer than the second"), std::string("2nd"),
                                     std::string(), binary, std::string(1 << 20, 'z')}) {
    ASSERT_TRUE(write_file_atomically(dir.path(), "disc-path", content));
    EXPECT_EQ(read_file(dir / "disc-path"), content);
    EXPECT_FALSE(has_temp_entry(dir.path()));
  }
}

TEST(WriteFileAtomically, WrittenValueReadsBack) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir.path(), "disc-path", "/discs/elvo.iso"));
  // The variable holds another path, so a lookup that missed the stored file could not pass by
  // chance.
  ScopedEnv env("ELVO_ISO", "/elsewhere.iso");
  EXPECT_EQ(disc_image_path(dir.path()).value(), fs::path("/discs/elvo.iso"));
}

TEST(WriteFileAtomically, FolderThatCannotBeCreatedIsThePlainSystemError) {
  TempDir dir;
  write_file(dir / "plain", "x");
  const auto written = write_file_atomically(dir / "plain" / "sub", "installed", "data");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().os_code, 0);
  EXPECT_EQ(written.error(), os_error(written.error().os_code));  // no added message
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

TEST(WriteFileAtomically, TargetThatIsAFolderKeepsItsContent) {
  TempDir dir;
  write_file(dir / "installed" / "inside", "old");
  const auto written = write_file_atomically(dir.path(), "installed", "1 v0.2.0\n");
  ASSERT_FALSE(written);
  EXPECT_TRUE(error_text(written.error()).starts_with("failed to persist temporary file: ")) << error_text(written.error());
  EXPECT_EQ(written.error().chain.size(), 2u);
  EXPECT_NE(written.error().os_code, 0);
  EXPECT_EQ(read_file(dir / "installed" / "inside"), "old");
  // The failed replacement must also remove its temporary file, whatever that was called.
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"installed"});
}

TEST(WriteFileAtomically, UnchangeableTargetKeepsItsOldContent) {
  TempDir dir;
  write_file(dir / "installed", "0 v0.1.0\n");
  if (!test::make_unchangeable(dir / "installed")) GTEST_SKIP() << "cannot make a file unchangeable here";
  const auto written = write_file_atomically(dir.path(), "installed", "1 v0.2.0\n");
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
  // protected file would remain in the way of the folder's removal.
  test::clear_read_only(dir / "installed");
  ASSERT_FALSE(written);
  EXPECT_EQ(error_text(written.error()).rfind("failed to persist temporary file: ", 0), 0u) << error_text(written.error());
  EXPECT_EQ(read_file(dir / "installed"), "0 v0.1.0\n");
  EXPECT_FALSE(has_temp_entry(dir.path()));
}



}  // namespace
}  // namespace elvo
