/*
 * Checks that a log opened with OpenMode::Truncate starts empty, that write_all puts each chunk
 * into the file at once and in order, and that a failed open carries the system's error code.
 */
#include "install/file_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace elvo {
namespace {

TEST(LogFile, CreatesTruncatesAndAppendsChunks) {
  test::TempDir dir;
  const auto path = dir / "build.log";
  test::write_file(path, "the previous build's long output");
  auto log = open_file(path, OpenMode::Truncate);
  ASSERT_TRUE(log) << error_text(log.error());
  EXPECT_EQ(test::read_file(path), "");
  const std::string first = "first\n";
  const std::string second(100000, 'x');
  ASSERT_TRUE(write_all(**log, first));
  // Nothing is held back: what was written is in the file before the log is closed.
  EXPECT_EQ(test::read_file(path), first);
  ASSERT_TRUE(write_all(**log, second));
  log->reset();
  EXPECT_EQ(test::read_file(path), first + second);
}

TEST(LogFile, MissingFolderIsTheSystemError) {
  test::TempDir dir;
  auto log = open_file(dir / "absent" / "build.log", OpenMode::Truncate);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().chain.size(), 1u);
  // The code is compared only with 0 because the number for a missing folder differs between
  // systems.
  EXPECT_NE(log.error().os_code, 0);
  EXPECT_NE(error_text(log.error()).find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace elvo
