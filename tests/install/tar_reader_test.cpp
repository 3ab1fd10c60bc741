/*
 * Builds tar archives in memory, reads them back through TarReader and compares entries or error
 * text. Most tests go through read_all, which keeps the reader's order of calls: next() for a
 * header, read() until it gives 0, and finish() after next() reports no further entry. Helpers
 * that write number fields and sum blocks make headers by hand where the exact bytes matter, above
 * all for checksums. The refused inputs stand in one table, which names for each archive the error
 * text that must appear.
 */
#include "install/tar_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "install/byte_source.h"
#include "support/tar_writer.h"

namespace elvo {
namespace {

using test::TarHeader;
using test::TarWriter;

// The reader gives the header first and the data afterwards in pieces, so both are gathered here
// for the checks that follow the reading.
struct ReadEntry {
  TarEntry entry;
  std::string data;
};

// Every entry with its data, or the first error's text.
[[nodiscard]] Result<std::vector<ReadEntry>> read_all(const std::string& tar, std::size_t piece = 97) {
  // The default piece of 97 does not divide the 512-byte tar block, so boundaries counted in such
  // pieces fall inside headers and data, not between them.
  TarReader reader(memory_source(tar, piece));
  std::vector<ReadEntry> entries;
  for (;;) {
    auto entry = reader.next();
    if (!entry) return std::unexpected(entry.error());
    // An engaged result holding an empty optional is the regular end of the archive, distinct from
    // the error handled above.
    if (!*entry) break;
    ReadEntry read{**entry, {}};
    // Smaller than one tar block, so entries with more than 300 bytes need several reads and the
    // pieces have to join up again.
    char buffer[300];
    for (;;) {
      auto n = reader.read(buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      read.data.append(buffer, *n);
    }
    entries.push_back(std::move(read));
  }
  // Trouble that shows only behind the last entry must fail the whole read, so finish() counts
  // like any other step.
  if (auto f = reader.finish(); !f) return std::unexpected(f.error());
  return entries;
}

// For failure messages: a test that expected an error can print this even when the reading
// succeeded.
std::string text_of(const Result<std::vector<ReadEntry>>& result) {
  return result ? std::string("(success)") : error_text(result.error());
}

TEST(TarReader, ReadsEntriesInOrderWithTheirData) {
  TarWriter tar;
  tar.pax({{"comment", "0123456789abcdef"}}, 'g').folder("top/").file("top/a.txt", "alpha").file("top/b", "").end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  // The global pax header is handed out as an entry of its own, which makes four with the folder
  // and the two files.
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].entry.typeflag, 'g');
  EXPECT_EQ((*entries)[1].entry.path, "top/");
  EXPECT_EQ((*entries)[1].entry.typeflag, '5');
  EXPECT_EQ((*entries)[2].entry.path, "top/a.txt");
  EXPECT_EQ((*entries)[2].data, "alpha");
  // The call to file() gives neither time nor mode, so these two values are the writer's defaults.
  EXPECT_EQ((*entries)[2].entry.mtime, 1700000000);
  EXPECT_EQ((*entries)[2].entry.mode, 0644u);
  EXPECT_EQ((*entries)[3].data, "");
}

TEST(TarReader, UnreadDataIsSkippedByNext) {
  TarWriter tar;
  tar.file("a", std::string(5000, 'a')).file("b", "bee").end();
  TarReader reader(memory_source(tar.bytes(), 100));
  ASSERT_EQ((*reader.next())->path, "a");
  char buffer[10];
  // Only 10 of 5000 bytes are taken. The data fills ten blocks, 5120 bytes, so next() has to pass
  // over the other 4990 and 120 bytes of padding to reach the header of "b".
  ASSERT_EQ(*reader.read(buffer), 10u);
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->path, "b");
  EXPECT_EQ((*second)->size, 3u);
}

TEST(TarReader, AppliesLongNamesAndPaxRecords) {
  const std::string long_path = "top/" + std::string(150, 'p') + "/file.txt";
  const std::string long_link = "top/" + std::string(120, 'k');
  TarWriter tar;
  // Both long-name entries describe the one entry that follows, and their order does not tie them
  // together: the typeflag says whether the text is the path or, with 'K', the link target.
  tar.gnu_long(long_path)
      .gnu_long(long_link, 'K')
      .entry({.name = "short", .typeflag = '0', .format = test::TarFormat::Gnu}, "gnu");
  // The fraction of the time is dropped, giving 1234567890, and the unused key "uname" does no
  // harm. The path gets an extra "2" so that a name left over from the GNU entry would be noticed.
  tar.pax({{"path", long_path + "2"}, {"linkpath", long_link}, {"mtime", "1234567890.5"}, {"uname", "x"}});
  tar.file("ignored-name", "pax");
  // Follows two entries with long names to show that such metadata serves one entry only. The
  // ustar prefix and name are joined by a slash.
  tar.entry({.name = "b.txt", .prefix = "top/prefix"}, "ustar");
  tar.end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  // Headers that only carry names or pax records for the next entry are not entries themselves.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].entry.path, long_path);
  EXPECT_EQ((*entries)[0].entry.link_path, long_link);
  EXPECT_EQ((*entries)[0].data, "gnu");
  EXPECT_EQ((*entries)[1].entry.path, long_path + "2");
  EXPECT_EQ((*entries)[1].entry.link_path, long_link);
  EXPECT_EQ((*entries)[1].entry.mtime, 1234567890);
  EXPECT_EQ((*entries)[1].data, "pax");
  EXPECT_EQ((*entries)[2].entry.path, "top/prefix/b.txt");
}

TEST(TarReader, PaxSizeWinsOverTheHeader) {
  // Header sizes that disagree with the pax record, both smaller and larger than the real data.
  TarWriter tar;
  // The header says 0 and the record says 5. Going by the header would make the reader take
  // "fives" for the next header block.
  tar.pax({{"size", "5"}}).entry({.name = "a", .size = 0}, "fives");
  tar.pax({{"size", "3"}}).entry({.name = "b", .size = 3});
  tar.raw(test::padded("bee"));
  // A size of 600 would cover two blocks and swallow the header of "d"; the record's 2 covers one
  // block, so "d" is still found.
  tar.pax({{"size", "2"}}).raw(test::tar_header_block({.name = "c", .size = 600})).raw(test::padded("cc"));
  tar.file("d", "dee").end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].data, "fives");
  EXPECT_EQ((*entries)[1].data, "bee");
  EXPECT_EQ((*entries)[2].data, "cc");
  EXPECT_EQ((*entries)[3].entry.path, "d");
  EXPECT_EQ((*entries)[3].data, "dee");
}

TEST(TarReader, AcceptsBase256SizesAndSignedChecksums) {
  TarWriter tar;
  tar.entry({.name = "big", .size_base256 = true}, "base256");
  // A header with a byte above 127 whose checksum was summed as signed chars.
  TarHeader header{.name = "caf\xc3\xa9", .size = 0};
  std::string block = test::tar_header_block(header);
  std::int64_t signed_sum = 0;
  // The checksum field, bytes 148 to 155, counts as spaces. Both bytes of the "\xc3\xa9" pair
  // count 256 less as signed chars, so this sum is 512 below the unsigned one.
  for (std::size_t i = 0; i < 512; ++i) signed_sum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(block[i]);
  tar.entry({.name = "caf\xc3\xa9", .size = 0, .checksum = signed_sum});
  tar.end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  EXPECT_EQ((*entries)[0].data, "base256");
  EXPECT_EQ((*entries)[1].entry.path, "caf\xc3\xa9");
}

// `value` in a number field as GNU base-256: a marker byte (0x80, or 0xff for a negative number) and
// the rest big-endian in two's complement.
void put_base256(std::string& block, std::size_t offset, std::size_t length, std::int64_t value) {
  block[offset] = static_cast<char>(value < 0 ? 0xff : 0x80);
  // Fills from the last byte back to the second. The right shift keeps the sign, so the unused
  // bytes of a negative number become 0xff: -5 in 12 bytes is eleven times 0xff and then 0xfb,
  // while 0644 in 8 bytes ends in 0x01 0xa4.
  for (std::size_t i = length; i-- > 1; value >>= 8) block[offset + i] = static_cast<char>(value & 0xff);
}

// Writes six octal digits, a NUL and a space. The value must not be negative; six digits are
// enough, since 512 bytes of 255 sum to 130560, which is 377000 in octal.
void put_octal_checksum(std::string& block, std::int64_t value) {
  char field[9];
  std::snprintf(field, sizeof field, "%06llo", static_cast<unsigned long long>(value));
  block.replace(148, 8, std::string(field, 6) + std::string("\0 ", 2));
}

// The two sums readers take, each with the checksum field as eight spaces.
std::pair<std::int64_t, std::int64_t> unsigned_and_signed_sums(const std::string& block) {
  // The content of the checksum field does not enter either sum, so both can be taken before the
  // field is written. They differ by 256 for each other byte above 127.
  std::int64_t unsigned_sum = 0, signed_sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    const char c = (i >= 148 && i < 156) ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return {unsigned_sum, signed_sum};
}

// A ustar header with a byte above 127 wherever one can stand: every text and number field the reader
// reads (numbers as base-256, the checksum field too), the fields it skips and the padding. Only the
// typeflag and the magic are plain.
std::string high_byte_header() {
  // Starting from a finished block keeps the typeflag at 156 and the magic from 257 to 264, which
  // the fills below leave alone.
  std::string block = test::tar_header_block({.name = "a", .size = 1});
  auto fill = [&](std::size_t from, std::size_t to, char c) { std::fill(block.begin() + from, block.begin() + to, c); };
  // Fills the field to its last byte, without a closing NUL. The checksum test also knows this
  // header by its first byte.
  fill(0, 100, '\xe9');     // name
  put_base256(block, 100, 8, 0644);  // mode
  fill(108, 124, '\xfe');   // uid, gid
  // Must stay 1, because the test puts a single block holding "x" behind this header.
  put_base256(block, 124, 12, 1);    // size
  // A negative time, to check that the sign survives the reading.
  put_base256(block, 136, 12, -5);   // mtime
  fill(148, 156, '\xff');   // checksum, written below
  fill(157, 257, '\x80');   // link name
  fill(265, 345, '\xc3');   // user and group names, device numbers
  fill(345, 500, '\xa0');   // prefix
  fill(500, 512, '\xff');   // padding
  return block;
}

TEST(TarReader, TheChecksumIsEitherSumExactly) {
  struct Case {
    std::string name;
    std::string block;
    bool accepted;
  };
  std::vector<Case> cases;
  const std::string plain = test::tar_header_block({.name = "a", .size = 1});
  const auto [plain_sum, plain_signed] = unsigned_and_signed_sums(plain);
  // A plain header has no byte above 127, so both sums agree and one row of offsets covers them.
  ASSERT_EQ(plain_sum, plain_signed);
  // The neighbours on both sides must be refused, so a comparison that is merely close does not
  // pass.
  for (const int off : {-1, 0, 1}) {
    std::string block = plain;
    put_octal_checksum(block, plain_sum + off);
    cases.push_back({"plain header, sum " + std::to_string(off), block, off == 0});
  }
  const std::string high = high_byte_header();
  const auto [high_sum, high_signed] = unsigned_and_signed_sums(high);
  ASSERT_GT(high_sum, 0);
  // A negative signed sum cannot be written in the octal form, which is why its cases use base-256
  // only.
  ASSERT_LT(high_signed, 0);
  for (const int off : {-1, 0, 1}) {
    for (const bool base256 : {false, true}) {
      std::string block = high;
      if (base256) {
        put_base256(block, 148, 8, high_sum + off);
      } else {
        put_octal_checksum(block, high_sum + off);
      }
      cases.push_back({"high bytes, unsigned sum " + std::to_string(off) + (base256 ? " in base-256" : ""), block,
                       off == 0});
    }
    std::string block = high;
    put_base256(block, 148, 8, high_signed + off);  // negative: base-256 only
    cases.push_back({"high bytes, signed sum " + std::to_string(off), block, off == 0});
    // The sum of the bytes in the checksum field instead of the spaces: a wrong field is no help.
    std::string field_counted = high;
    // The field still holds eight 0xff bytes here, which add 2040 where eight spaces add 256. This
    // sum is therefore 1784 above the right one, and an offset of one cannot make it match.
    const auto raw = [&] {
      std::int64_t u = 0;
      for (std::size_t i = 0; i < 512; ++i) u += static_cast<unsigned char>(field_counted[i]);
      return u;
    }();
    put_base256(field_counted, 148, 8, raw + off);
    cases.push_back({"high bytes, the field's own bytes summed " + std::to_string(off), field_counted, false});
  }
  for (const auto& c : cases) {
    TarWriter tar;
    tar.raw(c.block).raw(test::padded("x")).end();
    auto entries = read_all(tar.bytes());
    if (!c.accepted) {
      ASSERT_FALSE(entries) << c.name;
      EXPECT_EQ(text_of(entries), "Bad tar header checksum") << c.name;
      continue;
    }
    ASSERT_TRUE(entries) << c.name << ": " << text_of(entries);
    ASSERT_EQ(entries->size(), 1u) << c.name;
    EXPECT_EQ((*entries)[0].data, "x") << c.name;
    // Only the header with high bytes has values worth comparing. Prefix and name fill their
    // fields, so the path has 155 + 1 + 100 bytes, and they come through unchanged although they
    // are not UTF-8.
    if (c.block[0] == '\xe9') {
      EXPECT_EQ((*entries)[0].entry.path, std::string(155, '\xa0') + "/" + std::string(100, '\xe9')) << c.name;
      EXPECT_EQ((*entries)[0].entry.mode, 0644u) << c.name;
      EXPECT_EQ((*entries)[0].entry.mtime, -5) << c.name;
    }
  }
}

// Pre-POSIX headers: no magic, so no prefix field, and pax or GNU typeflags are entries of their own.
TEST(TarReader, ReadsV7Headers) {
  using test::TarFormat;
  TarWriter tar;
  tar.entry({.name = "top/", .typeflag = '5', .format = TarFormat::None});
  tar.entry({.name = "top/a.txt", .typeflag = '\0', .prefix = "ignored", .format = TarFormat::None}, "alpha");
  // The record would rename the next entry to "other" if it were applied. Here it is plain data,
  // and "top/l" keeps its name; in the same way "long" does not replace "top/after".
  tar.entry({.name = "top/x", .typeflag = 'x', .format = TarFormat::None}, test::pax_record("path", "other"));
  tar.entry({.name = "top/l", .typeflag = 'L', .format = TarFormat::None}, std::string("long\0", 5));
  tar.entry({.name = "top/after", .format = TarFormat::None}, "after");
  tar.end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  ASSERT_EQ(entries->size(), 5u);
  const std::pair<std::string, char> expected[] = {
      {"top/", '5'}, {"top/a.txt", '\0'}, {"top/x", 'x'}, {"top/l", 'L'}, {"top/after", '0'}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*entries)[i].entry.path, expected[i].first) << i;
    EXPECT_EQ((*entries)[i].entry.typeflag, expected[i].second) << i;
    // The mark depends on the header's form, so it is set whatever the typeflag is.
    EXPECT_TRUE((*entries)[i].entry.v7) << i;
  }
  EXPECT_EQ((*entries)[1].data, "alpha");
  EXPECT_EQ((*entries)[2].data, test::pax_record("path", "other"));
  EXPECT_EQ((*entries)[4].data, "after");
}

// Text fields end at their first NUL: star and node-tar put access and change times after the prefix's.
TEST(TarReader, TextFieldsEndAtTheirFirstNul) {
  // The NULs are separate strings because "\0" directly before the digits would be read as one
  // longer octal escape.
  const std::string times = std::string("\0", 1) + "14633172771" + std::string("\0", 1) + "14633172772";
  TarWriter tar;
  tar.entry({.name = "b.txt", .prefix = "top/pre" + times}, "star");
  // The prefix begins with a NUL and is thus empty, so the path must be "c.txt" without a slash in
  // front.
  tar.entry({.name = "c.txt", .prefix = times}, "no prefix");
  // The explicit lengths keep the bytes behind the NUL, which a plain literal would lose. The
  // reader must cut the name and the link target there.
  tar.entry({.name = std::string("d.txt\0junk", 10), .typeflag = '2', .linkname = std::string("t\0u", 3)});
  tar.entry({.name = std::string("e\0f", 3), .format = test::TarFormat::Gnu}, "gnu");
  tar.end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].entry.path, "top/pre/b.txt");
  EXPECT_EQ((*entries)[0].data, "star");
  EXPECT_EQ((*entries)[1].entry.path, "c.txt");
  EXPECT_EQ((*entries)[2].entry.path, "d.txt");
  EXPECT_EQ((*entries)[2].entry.link_path, "t");
  EXPECT_EQ((*entries)[3].entry.path, "e");
  EXPECT_FALSE((*entries)[0].entry.v7);
}

// A GNU header has no prefix field: GNU tar's incremental mode keeps the access and change times there.
TEST(TarReader, AGnuHeadersPathIsItsNameAlone) {
  const std::string times = "14633172771" + std::string("\0", 1) + "14633172772";
  TarWriter tar;
  tar.entry({.name = "top/gnu.txt", .prefix = times, .format = test::TarFormat::Gnu}, "gnu");
  // The field starts with readable text this time. A reader that used it as a prefix would give
  // "dumped14633172771/top/".
  tar.entry({.name = "top/", .typeflag = '5', .prefix = "dumped" + times, .format = test::TarFormat::Gnu});
  tar.end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].entry.path, "top/gnu.txt");
  EXPECT_EQ((*entries)[0].data, "gnu");
  EXPECT_EQ((*entries)[1].entry.path, "top/");
}

// Old writers mark a folder by a final "/" on a regular file's name: a folder, which may hold no data.
TEST(TarReader, ARegularFileTypeflagOnANameEndingInASlashIsAFolder) {
  using test::TarFormat;
  TarWriter tar;
  tar.entry({.name = "top/", .typeflag = '\0', .format = TarFormat::None});
  tar.entry({.name = "top/sub/", .typeflag = '0', .format = TarFormat::None});
  tar.entry({.name = "top/ustar/", .typeflag = '0'});
  // The name in the header has no final slash, but the pax path does. The decision has to rest on
  // the path after the records are applied.
  tar.pax({{"path", "top/by-pax/"}}).entry({.name = "top/by-pax-file", .typeflag = '0'});
  tar.entry({.name = "top/file", .typeflag = '0', .format = TarFormat::None}, "data");
  tar.end();
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  ASSERT_EQ(entries->size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(is_folder_entry((*entries)[i].entry)) << i;
  EXPECT_EQ((*entries)[3].entry.path, "top/by-pax/");
  EXPECT_FALSE(is_folder_entry((*entries)[4].entry));
  EXPECT_EQ((*entries)[4].data, "data");
  // A symbolic link stays a link even with a final slash, since the rule is for regular typeflags.
  // No reader is needed to ask.
  TarEntry link;
  link.path = "top/link/";
  link.typeflag = '2';
  EXPECT_FALSE(is_folder_entry(link));
}

TEST(TarReader, ALoneZeroBlockAtTheVeryEndIsTheEnd) {
  TarWriter tar;
  // An archive regularly ends with two zero blocks. One is accepted when the stream stops right
  // behind it; the malformed table holds the opposite case, where another entry follows.
  tar.file("a", "x").raw(std::string(512, '\0'));
  auto entries = read_all(tar.bytes());
  ASSERT_TRUE(entries) << text_of(entries);
  EXPECT_EQ(entries->size(), 1u);
}

struct Malformed {
  const char* name;
  std::string tar;
  // A part of the expected message, searched for and not compared whole.
  const char* error;
};

// Takes the writer by reference because end() adds the closing blocks to it.
std::string with_end(TarWriter& tar) { return tar.end().bytes(); }

std::vector<Malformed> malformed_archives() {
  std::vector<Malformed> cases;
  // Closes each archive properly, so the refusal comes from the named defect and not from a
  // missing end. Archives that must lack the end are pushed directly further down.
  auto add = [&](const char* name, TarWriter tar, const char* error) { cases.push_back({name, with_end(tar), error}); };
  add("bad checksum", TarWriter().entry({.name = "a", .checksum = 1234}, "x"), "Bad tar header checksum");
  {
    std::string block = test::tar_header_block({.name = "a", .size = 1});
    block[0] = 'b';  // changed after the sum was taken
    add("changed header", TarWriter().raw(block).raw(test::padded("x")), "Bad tar header checksum");
  }
  // The field begins with "ustar", so the header is no v7 one, but what follows matches neither
  // the POSIX nor the GNU form.
  add("ustar magic of neither form",
      TarWriter().entry({.name = "a", .magic = std::string("ustar\x01\x02\x03", 8)}, "x"),
      "Unsupported tar header format");
  add("v7 header with a bad checksum",
      TarWriter().entry({.name = "a", .format = test::TarFormat::None, .checksum = 99}, "x"),
      "Bad tar header checksum");
  add("v7 size not octal", TarWriter().entry({.name = "a", .format = test::TarFormat::None, .raw_size = "1x"}, "x"),
      "Invalid number");
  // The length counts its own digits, the space and the newline, so "9 path=a\n" would be right.
  // Here 99 reaches past the end of the data.
  add("pax length too long", TarWriter().pax("99 path=a\n").file("a", "x"), "Malformed pax record");
  // Five bytes end in the middle of the key, at "5 pat", where a newline should stand.
  add("pax length too short", TarWriter().pax("5 path=a\n").file("a", "x"), "Malformed pax record");
  // The length of 9 is right here, but the ninth byte is "b" and not a newline.
  add("pax without newline", TarWriter().pax("9 path=ab").file("a", "x"), "Malformed pax record");
  add("pax without equals", TarWriter().pax("9 pathab\n").file("a", "x"), "Malformed pax record");
  add("pax empty key", TarWriter().pax("5 =ab\n").file("a", "x"), "Malformed pax record");
  add("pax length not a number", TarWriter().pax("1x path=a\n").file("a", "x"), "Malformed pax record");
  add("pax trailing bytes", TarWriter().pax(test::pax_record("path", "a") + "zz").file("a", "x"),
      "Malformed pax record");
  // The length claims 7 where only 6 bytes stand. Records of a global header are checked like
  // those for a single entry.
  add("malformed global header", TarWriter().pax("7 c=x\n", 'g').file("a", "x"), "Malformed pax record");
  add("pax size not a number", TarWriter().pax({{"size", "12a"}}).file("a", "x"), "Malformed pax record");
  add("pax size negative", TarWriter().pax({{"size", "-1"}}).file("a", "x"), "Malformed pax record");
  add("pax size empty", TarWriter().pax({{"size", ""}}).file("a", "x"), "Malformed pax record");
  // The digits are well formed but exceed 64 bits, so the range error appears and not the one for
  // a malformed record.
  add("pax size overflowing", TarWriter().pax({{"size", "99999999999999999999999"}}).file("a", "x"), "out of range");
  add("pax mtime malformed", TarWriter().pax({{"mtime", "12.x"}}).file("a", "x"), "Malformed pax record");
  add("pax path repeated", TarWriter().pax({{"path", "a"}, {"path", "b"}}).file("a", "x"), "Repeated pax record");
  add("two pax headers", TarWriter().pax({{"path", "a"}}).pax({{"path", "b"}}).file("a", "x"), "Two pax headers");
  add("NUL in pax path", TarWriter().pax({{"path", std::string("a\0b", 3)}}).file("a", "x"),
      "NUL inside a tar entry name");
  add("NUL in pax link path", TarWriter().pax({{"linkpath", std::string("a\0b", 3)}}).file("a", "x"), "NUL inside");
  add("NUL in GNU long name", TarWriter().gnu_long(std::string("a\0b", 3)).file("a", "x"),
      "NUL inside a tar entry name");
  // All bytes 0xff is -1 in base-256.
  add("negative base-256 size", TarWriter().entry({.name = "a", .raw_size = std::string(12, '\xff')}, "x"),
      "Negative size");
  // The marker 0x80 makes the number positive, and the eleven bytes after it hold 88 bits, too
  // many for a 64-bit size.
  add("overflowing base-256 size",
      TarWriter().entry({.name = "a", .raw_size = "\x80\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"}, "x"),
      "out of range");
  add("size not octal", TarWriter().entry({.name = "a", .raw_size = "0000000001x"}, "x"), "Invalid number");
  add("data after a lone zero block", TarWriter().file("a", "x").raw(std::string(512, '\0')).file("b", "y"),
      "Unexpected data after a zero block");
  add("pax record over 1 MiB", TarWriter().pax({{"comment", std::string(1024 * 1024, 'c')}}).file("a", "x"),
      "larger than 1 MiB");
  // The name itself is one byte over the limit of 1048576. In the pax cases a value of exactly 1
  // MiB is enough, since key and length come on top.
  add("GNU long name over 1 MiB", TarWriter().gnu_long(std::string(1024 * 1024 + 1, 'n')).file("a", "x"),
      "larger than 1 MiB");
  add("global header over 1 MiB", TarWriter().pax({{"comment", std::string(1024 * 1024, 'c')}}, 'g'),
      "larger than 1 MiB");
  // The two ways to name an entry exclude each other, whichever comes first, so neither has to win
  // silently.
  add("GNU long name and pax path", TarWriter().gnu_long("long").pax({{"path", "other"}}).file("a", "x"),
      "GNU long name and pax path");
  add("pax path and GNU long name", TarWriter().pax({{"path", "other"}}).gnu_long("long").file("a", "x"),
      "GNU long name and pax path");
  add("two GNU long names", TarWriter().gnu_long("one").gnu_long("two").file("a", "x"), "Two GNU long names");
  add("metadata before the end", TarWriter().pax({{"path", "a"}}), "without an entry");
  // A global header describes no single entry, so a waiting long name cannot be spent on it.
  add("metadata before a global header", TarWriter().gnu_long("a").pax({{"comment", "c"}}, 'g'), "without an entry");
  add("folder with data", TarWriter().entry({.name = "d/", .typeflag = '5'}, "hidden"), "folder entry with data");
  // The pax size is the entry's size: a zero in the header does not make the data no folder's.
  add("folder with a pax size",
      TarWriter().pax({{"size", "10"}}).entry({.name = "d/", .typeflag = '5', .size = 0}).raw(test::padded("0123456789")),
      "Tar folder entry with data");
  add("v7 folder with data",
      TarWriter().entry({.name = "d/", .typeflag = '\0', .format = test::TarFormat::None}, "hidden"),
      "Tar folder entry with data");
  add("ustar folder by its name with data", TarWriter().entry({.name = "d/", .typeflag = '0'}, "hidden"),
      "Tar folder entry with data");
  add("data after the end", TarWriter().file("a", "x").end().file("b", "y"), "after the end of the tar archive");
  // These archives are cut short, and end blocks added by the helper would change what is being
  // tested.
  cases.push_back({"no end blocks", TarWriter().file("a", "x").bytes(), "Truncated tar archive"});
  // The data begins after the 512-byte header, so cutting at 900 leaves 388 of its 1000 bytes.
  cases.push_back({"cut in the data", TarWriter().file("a", std::string(1000, 'x')).bytes().substr(0, 900),
                   "Truncated tar archive"});
  cases.push_back({"cut in a header", TarWriter().file("a", "x").bytes().substr(0, 300), "Truncated tar archive"});
  // Even an archive without entries needs its zero blocks, so no bytes at all counts as cut short.
  cases.push_back({"empty stream", "", "Truncated tar archive"});
  return cases;
}

TEST(TarReader, RefusesMalformedArchives) {
  for (const auto& c : malformed_archives()) {
    auto result = read_all(c.tar);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(error_text(result.error()).find(c.error), std::string::npos)
        << c.name << ": " << error_text(result.error());
  }
}

TEST(TarReader, ParsesPaxRecords) {
  // Only the first space and the first equals sign divide a record: "14 path=a b=c\n" keeps "a
  // b=c" as its value. An empty value is kept as an empty string, and the order of the records
  // stays.
  auto records = parse_pax_records(test::pax_record("path", "a b=c") + test::pax_record("x", ""));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0], (std::pair<std::string, std::string>("path", "a b=c")));
  EXPECT_EQ((*records)[1], (std::pair<std::string, std::string>("x", "")));
}

}  // namespace
}  // namespace elvo
