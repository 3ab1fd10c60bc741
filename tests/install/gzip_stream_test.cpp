#include "install/gzip_stream.h"

#include <gtest/gtest.h>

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
