#include "install/gzip_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "install/byte_source.h"
#include "support/tar_writer.h"

namespace elvo {
namespace {

// The whole decoded stream, read in pieces of `piece` bytes, or the error's text prefixed by "error: ".
std::string decode(const std::string& compressed, std::size_t source_piece = 1000, std::size_t piece = 4096) {
  auto stream = GzipStream::open(memory_source(compressed, source_piece));
  if (!stream) return "error: " + error_text(stream.error());
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    auto n = stream->read(buffer);
    if (!n) return "error: " + error_text(n.error());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

std::string sample() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return text;
}

TEST(GzipStream, DecodesWhateverThePieceSizes) {
  const std::string text = sample();
  const std::string compressed = test::gzip(text);
  EXPECT_EQ(decode(compressed), text);
  EXPECT_EQ(decode(compressed, 1, 1), text);
  EXPECT_EQ(decode(compressed, 1 << 20, 1 << 20), text);
}

TEST(GzipStream, ReadsConcatenatedMembersAsOneStream) {
  EXPECT_EQ(decode(test::gzip("first ") + test::gzip("") + test::gzip("second")), "first second");
  // Long members, so that each member's CRC and length are checked after many refills.
  const std::string text = sample();
  EXPECT_EQ(decode(test::gzip(text) + test::gzip(text), 777, 5000), text + text);
  std::string second_bad = test::gzip(text);
  second_bad[second_bad.size() - 2] ^= 0x01;
  EXPECT_EQ(decode(test::gzip(text) + second_bad, 777), "error: Invalid gzip data: incorrect length check");
}

TEST(GzipStream, ReadsTheHeaderWhenOpened) {
  EXPECT_TRUE(GzipStream::open(memory_source(test::gzip("x").substr(0, 10))));
  auto not_gzip = GzipStream::open(memory_source("plain text, not compressed at all"));
  ASSERT_FALSE(not_gzip);
  EXPECT_NE(error_text(not_gzip.error()).find("Invalid gzip data"), std::string::npos);
  auto empty = GzipStream::open(memory_source(""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(error_text(empty.error()), "Invalid gzip data: truncated stream");
}

// One member whose header carries `fields` after the fixed part, with `flags` set.
std::string with_header_fields(const std::string& member, unsigned char flags, const std::string& fields) {
  std::string header = member.substr(0, 10);
  header[3] = static_cast<char>(flags);
  return header + fields + member.substr(10);
}

TEST(GzipStream, ReadsAndChecksTheOptionalHeaderFields) {
  const std::string member = test::gzip("payload");
  const std::string extra = std::string("\x04\x00", 2) + std::string("ab\0c", 4);
  const std::string name = std::string("name.tar\0", 9);
  // FHCRC holds the low 16 bits of the CRC-32 of the header before it (0x08 flag plus the name here).
  const std::string named = with_header_fields(member, 0x08 | 0x02, name);
  std::string header = named.substr(0, 10 + name.size());
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  const std::string good_crc{static_cast<char>(crc & 0xff), static_cast<char>((crc >> 8) & 0xff)};
  const std::string bad_crc{static_cast<char>((crc & 0xff) ^ 1), static_cast<char>((crc >> 8) & 0xff)};
  struct Case {
    const char* name;
    std::string stream;
    std::string decoded;
  };
  const Case cases[] = {
      {"extra field", with_header_fields(member, 0x04, extra), "payload"},
      {"name and comment", with_header_fields(member, 0x08 | 0x10, name + std::string("comment\0", 8)), "payload"},
      {"header CRC", with_header_fields(member, 0x08 | 0x02, name + good_crc), "payload"},
      {"wrong header CRC", with_header_fields(member, 0x08 | 0x02, name + bad_crc),
       "error: Invalid gzip data: header crc mismatch"},
      {"reserved flag", with_header_fields(member, 0x20, ""), "error: Invalid gzip data: unknown header flags set"},
      {"not deflate", "\x1f\x8b\x07" + member.substr(3), "error: Invalid gzip data: unknown compression method"},
      {"wrong magic", "\x1f\x8c" + member.substr(2), "error: Invalid gzip data: incorrect header check"},
      {"name never ends", with_header_fields(member, 0x08, "").substr(0, 10) + "endless",
       "error: Invalid gzip data: truncated stream"},
      {"second member's header wrong", member + "\x1f\x8c" + member.substr(2),
       "error: Invalid gzip data: incorrect header check"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.stream, 1), c.decoded) << c.name;
    EXPECT_EQ(decode(c.stream), c.decoded) << c.name;
  }
}

TEST(GzipStream, FailsOnATruncatedStream) {
  const std::string compressed = test::gzip(sample());
  for (std::size_t cut : {compressed.size() / 2, compressed.size() - 8, compressed.size() - 1}) {
    EXPECT_EQ(decode(compressed.substr(0, cut)), "error: Invalid gzip data: truncated stream") << cut;
  }
}

TEST(GzipStream, FailsOnAWrongCrcOrLength) {
  std::string compressed = test::gzip(sample());
  std::string bad_crc = compressed;
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  EXPECT_EQ(decode(bad_crc), "error: Invalid gzip data: incorrect data check");
  std::string bad_length = compressed;
  bad_length[bad_length.size() - 4] ^= 0x01;
  EXPECT_EQ(decode(bad_length), "error: Invalid gzip data: incorrect length check");
  std::string bad_data = compressed;
  bad_data[bad_data.size() / 2] ^= 0x55;
  EXPECT_NE(decode(bad_data).find("error: Invalid gzip data"), std::string::npos);
}

TEST(GzipStream, FailsOnBytesAfterTheLastMember) {
  EXPECT_EQ(decode(test::gzip("data") + "junk"), "error: Invalid gzip data: unexpected data after the stream");
  EXPECT_NE(decode(test::gzip("data") + std::string(4, '\0')).find("error:"), std::string::npos);
  EXPECT_NE(decode(test::gzip("data") + "\x1f").find("error:"), std::string::npos);
}

TEST(GzipStream, PassesOnTheSourcesError) {
  auto failing = [calls = 0](std::span<char> buffer) mutable -> Result<std::size_t> {
    static const std::string head = test::gzip(sample()).substr(0, 100);
    if (calls++ == 0) {
      std::copy(head.begin(), head.end(), buffer.begin());
      return head.size();
    }
    return fail("network went away");
  };
  auto stream = GzipStream::open(failing);
  ASSERT_TRUE(stream);
  std::string buffer(1 << 20, '\0');
  Result<std::size_t> n = 1;
  while (n && *n > 0) n = stream->read(buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(error_text(n.error()), "network went away");
}

}  // namespace
}  // namespace elvo
