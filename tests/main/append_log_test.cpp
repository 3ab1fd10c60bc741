// The in-memory log keeps the last LOG_LIMIT bytes, cut at a byte position.
#include <gtest/gtest.h>

#include <string>

#include "main/state.h"

namespace elvo {
namespace {

// Bytes that differ from position to position, so a cut in the wrong place shows.
std::string numbered_bytes(std::size_t size, std::size_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i + offset) % 26);
  return bytes;
}

TEST(AppendLog, ConstantsAreAsAgreed) {
  EXPECT_EQ(LOG_LIMIT, 32768u);
  EXPECT_EQ(DEMO_LOG.size(), 47u);
  EXPECT_EQ(DEMO_TAG, "v0.1.0");
}

TEST(AppendLog, AppendsWhileUnderTheLimit) {
  std::string log = "Build started\n";
  append_log(log, "Compiling");
  EXPECT_EQ(log, "Build started\nCompiling");
  append_log(log, "");
  EXPECT_EQ(log, "Build started\nCompiling");
}

TEST(AppendLog, OverTheLimitDropsTheOldestBytes) {
  const std::string all = numbered_bytes(32770);
  std::string log = all.substr(0, 32760);
  append_log(log, all.substr(32760));
  EXPECT_EQ(log.size(), LOG_LIMIT);
  EXPECT_EQ(log, all.substr(2));
}

TEST(AppendLog, ExactlyTheLimitStaysWholeAndOneMoreByteDropsTheOldest) {
  const std::string all = numbered_bytes(LOG_LIMIT + 1);
  std::string log;
  append_log(log, all.substr(0, LOG_LIMIT));
  EXPECT_EQ(log, all.substr(0, LOG_LIMIT));
  append_log(log, all.substr(LOG_LIMIT));
  EXPECT_EQ(log, all.substr(1));
}

TEST(AppendLog, OneHugeChunkLeavesItsOwnTail) {
  const std::string chunk = numbered_bytes(40000, 7);
  std::string log;
  append_log(log, chunk);
  EXPECT_EQ(log, chunk.substr(40000 - LOG_LIMIT));

  std::string full = numbered_bytes(LOG_LIMIT);
  append_log(full, chunk);
  EXPECT_EQ(full, chunk.substr(40000 - LOG_LIMIT));
}

TEST(AppendLog, ACutInsideACharacterKeepsItsRemainingBytes) {
  // "€" is E2 82 AC; the cut falls right after its first byte.
  std::string log = "x\xe2\x82\xac";
  append_log(log, std::string(LOG_LIMIT - 2, 'z'));
  ASSERT_EQ(log.size(), LOG_LIMIT);
  EXPECT_EQ(log.substr(0, 3), "\x82\xacz");
  EXPECT_EQ(log.substr(2), std::string(LOG_LIMIT - 2, 'z'));
}

}  // namespace
}  // namespace elvo
