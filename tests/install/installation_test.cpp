/*
 * Writes small record files into temporary directories and checks what read_installation makes of
 * them. The result has two layers: the outer one tells whether reading failed, the inner one
 * whether a record exists at all. A good record is a slot digit, one blank and a revision, either
 * a v tag of three numbers or 40 hex digits; trailing whitespace is ignored and the slot is judged
 * before the revision. A table covers the accepted and refused forms, and further tests cover
 * absent and unreadable records, a written record read back, and random input.
 */
#include "install/installation.h"

#include <gtest/gtest.h>

#include <random>

#include "install/stored_files.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// BadRecord means the slot or the blank after it is wrong, BadRevision that those are fine but the
// rest is not a usable revision. They differ in their message, and only BadRecord names the file.
enum class Outcome { Accepted, BadRecord, BadRevision };

// slot and revision are compared only for Accepted rows, so rows that must fail leave them at
// their defaults.
struct RecordCase {
  const char* name;
  std::string record;
  Outcome outcome;
  char slot = '0';
  std::string revision = {};
};

// Exactly 40 digits. The table derives its near misses from it: substr(1) leaves 39, and one added
// character gives 41, or 40 with a g.
const std::string MIXED_HEX = "0123456789abcdefABCDEF0123456789aBcDeF01";

TEST(ReadInstallation, RecordTable) {
  // Two rows show the order of the checks. "1 \n" is a BadRecord because without its trailing
  // whitespace no blank is left after the slot. "1  v0.1.0\n" is a BadRevision because the first
  // blank separates and the second belongs to the revision.
  const RecordCase cases[] = {
      {"good", "0 v0.1.0\n", Outcome::Accepted, '0', "v0.1.0"},
      {"good slot 1", "1 v0.2.0\n", Outcome::Accepted, '1', "v0.2.0"},
      {"CR LF", "1 v2.10.0\r\n", Outcome::Accepted, '1', "v2.10.0"},
      {"no line end", "0 v10.20.30", Outcome::Accepted, '0', "v10.20.30"},
      {"trailing blanks and tabs", "0 v0.1.0 \t \n\n", Outcome::Accepted, '0', "v0.1.0"},
      {"trailing no-break space and ideographic space", "1 v0.1.0\xC2\xA0\xE3\x80\x80", Outcome::Accepted, '1', "v0.1.0"},
      {"40 hex digits in mixed case", "1 " + MIXED_HEX + "\n", Outcome::Accepted, '1', MIXED_HEX},
      {"leading blank", " 1 v2.10.0\r\n", Outcome::BadRecord},
      {"leading line feed", "\n0 v0.1.0\n", Outcome::BadRecord},
      {"slot 2", "2 v0.1.0\n", Outcome::BadRecord},
      {"slot 01", "01 v0.1.0\n", Outcome::BadRecord},
      {"empty slot", " v0.1.0\n", Outcome::BadRecord},
      {"no blank", "1v0.1.0\n", Outcome::BadRecord},
      {"tab instead of blank", "1\tv0.1.0\n", Outcome::BadRecord},
      {"only the slot and a line feed", "1\n", Outcome::BadRecord},
      {"slot and a trailing blank", "1 \n", Outcome::BadRecord},
      {"empty file", "", Outcome::BadRecord},
      {"slot and revision both wrong", "2 v0.2\n", Outcome::BadRecord},
      {"v0.2", "1 v0.2\n", Outcome::BadRevision},
      {"two blanks", "1  v0.1.0\n", Outcome::BadRevision},
      {"second blank after the tag", "0 v0.1.0 x\n", Outcome::BadRevision},
      {"capital V", "0 V0.1.0\n", Outcome::BadRevision},
      {"pre-release", "0 v1.2.3-beta\n", Outcome::BadRevision},
      {"four runs", "0 v1.2.3.4\n", Outcome::BadRevision},
      {"empty run", "0 v1..3\n", Outcome::BadRevision},
      {"no v", "0 1.2.3\n", Outcome::BadRevision},
      {"39 hex digits", "0 " + MIXED_HEX.substr(1) + "\n", Outcome::BadRevision},
      {"41 hex digits", "0 " + MIXED_HEX + "a\n", Outcome::BadRevision},
      {"40 characters with a g", "0 " + MIXED_HEX.substr(1) + "g\n", Outcome::BadRevision},
      {"full-width digits", "0 v\xEF\xBC\x91.2.3\n", Outcome::BadRevision},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, so no record is left over from the row before.
    TempDir dir;
    write_file(dir / "installed", c.record);
    const auto read = read_installation(dir.path());
    switch (c.outcome) {
      case Outcome::Accepted: {
        ASSERT_TRUE(read) << error_text(read.error());
        // The outer result succeeded; this checks that it holds an installation, which the lines
        // below dereference.
        ASSERT_TRUE(*read);
        EXPECT_EQ((*read)->revision, c.revision);
        EXPECT_EQ((*read)->slot, c.slot == '1');
        EXPECT_EQ((*read)->game_executable, dir / std::string(1, c.slot) / game_executable_name());
        break;
      }
      case Outcome::BadRecord:
        ASSERT_FALSE(read);
        EXPECT_EQ(error_text(read.error()), "Invalid installation record: " + (dir / "installed").string());
        break;
      case Outcome::BadRevision:
        ASSERT_FALSE(read);
        // The chain is compared whole, so an added cause or context entry would fail.
        EXPECT_EQ(read.error().chain, std::vector<std::string>{"Invalid installed revision"});
        break;
    }
  }
}

TEST(ReadInstallation, GameExecutableInTheActiveSlot) {
  TempDir dir;
  write_file(dir / "installed", "1 v0.2.0\n");
  const auto read = read_installation(dir.path());
  ASSERT_TRUE(read && *read);
  // Tells the platform by the path separator, so the expected name is spelled out here and does
  // not come from game_executable_name itself.
  const bool windows = fs::path::preferred_separator == '\\';
  EXPECT_EQ((*read)->game_executable, dir / "1" / (windows ? "elvo-windows-x86_64.exe" : "elvo-linux-x86_64"));
  // Not checked for existence: the slot folder is not even there.
  EXPECT_FALSE(fs::exists(dir / "1"));
}

TEST(ReadInstallation, NameTemplate) {
  // The suffix is passed with its dot and appended as it is, so an empty one leaves no trailing
  // dot.
  EXPECT_EQ(game_executable_name_for("windows", "x86_64", ".exe"), "elvo-windows-x86_64.exe");
  EXPECT_EQ(game_executable_name_for("linux", "x86_64", ""), "elvo-linux-x86_64");
  EXPECT_EQ(build_architecture(), "x86_64");
}

TEST(ReadInstallation, NoRecordIsNothing) {
  TempDir dir;
  const auto read = read_installation(dir.path());
  ASSERT_TRUE(read) << error_text(read.error());
  EXPECT_FALSE(*read);
  // A directory that does not exist counts as not installed, just like one without a record, and
  // is not an error.
  const auto missing_dir = read_installation(dir / "never" / "created");
  ASSERT_TRUE(missing_dir) << error_text(missing_dir.error());
  EXPECT_FALSE(*missing_dir);
}

TEST(ReadInstallation, UnreadableRecordIsCannotRead) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. The slot and tag before it look fine, yet the failure is
  // reported as a read error and not as a bad revision.
  write_file(dir / "installed", "0 v0.1.0\xFF\n");
  const auto bad_utf8 = read_installation(dir.path());
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(error_text(bad_utf8.error()),
            "Cannot read " + (dir / "installed").string() + ": stream did not contain valid UTF-8");

  TempDir other;
  // A directory where the file should be makes the read itself fail.
  fs::create_directory(other / "installed");
  const auto folder = read_installation(other.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().chain.front(), "Cannot read " + (other / "installed").string());
  // The path comes first and the system's cause second. Only the count is checked for the cause,
  // as its wording depends on the platform.
  EXPECT_EQ(folder.error().chain.size(), 2u);
}

TEST(ReadInstallation, WrittenRecordReadsBack) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir.path(), "installed", "1 v3.0.12\n"));
  const auto read = read_installation(dir.path());
  ASSERT_TRUE(read && *read);
  // Compares the whole Installation, with slot 1 given as true. The extra parentheses keep the
  // commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(**read, (Installation{"v3.0.12", dir / "1" / game_executable_name(), true}));
}

TEST(ReadInstallation, RandomRecordsNeverCrash) {
  TempDir dir;
  // The fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 engine(11);
  // Mixes valid parts with bytes that break UTF-8: 0xFF, and E2 80, the start of a three-byte
  // character without its end.
  const std::string pieces[] = {"0", "1", " ", "v", ".", "7", "\n", "\r", "\xC2\xA0", "\xFF", "a", "F", "\t", "\xE2\x80"};
  for (int round = 0; round < 2000; ++round) {
    std::string record;
    const int count = static_cast<int>(engine() % 12);
    for (int i = 0; i < count; ++i) record += pieces[engine() % std::size(pieces)];
    write_file(dir / "installed", record);
    const auto read = read_installation(dir.path());
    if (read) {
      // The file exists in every round, so an empty inner result would be wrong.
      ASSERT_TRUE(*read);
      // A hex revision cannot occur here: a record has at most 11 pieces and each hex piece adds
      // one digit, far from 40. An accepted record must therefore hold a v tag.
      EXPECT_TRUE(record.starts_with("0 v") || record.starts_with("1 v")) << record;
    } else {
      const std::string text = error_text(read.error());
      EXPECT_TRUE(text == "Invalid installed revision" || text.starts_with("Invalid installation record: ") ||
                  text.starts_with("Cannot read "))
          << text;
    }
  }
}

}  // namespace
}  // namespace elvo
