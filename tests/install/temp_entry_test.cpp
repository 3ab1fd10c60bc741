#include "install/temp_entry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

bool is_suffix_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

TEST(TempEntry, SuffixIsSixLettersOrDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string suffix = random_temp_suffix();
    ASSERT_EQ(suffix.size(), 6u);
    for (char c : suffix) EXPECT_TRUE(is_suffix_character(c)) << suffix;
    seen.insert(suffix);
  }
  EXPECT_GT(seen.size(), 990u);
}

TEST(TempEntry, FolderIsNewEmptyAndNamedTmp) {
  TempDir dir;
  const auto one = create_temp_folder(dir.path());
  const auto two = create_temp_folder(dir.path());
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  for (const auto& folder : {*one, *two}) {
    EXPECT_EQ(folder.parent_path(), dir.path());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    const std::string name = folder.filename().string();
    EXPECT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp")) << name;
  }
}

TEST(TempEntry, TakenNameIsDrawnAgain) {
  TempDir dir;
  test::write_file(dir / ".tmpAAAAAA", "taken");
  fs::create_directory(dir / ".tmpBBBBBB");
  int calls = 0;
  const SuffixSource source = [&] { return ++calls <= 3 ? std::string(calls == 2 ? "BBBBBB" : "AAAAAA") : "CCCCCC"; };
  const auto file = create_temp_file(dir.path(), source);
  ASSERT_TRUE(file) << error_text(file.error());
  EXPECT_EQ(file->path, dir / ".tmpCCCCCC");
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(test::read_file(dir / ".tmpAAAAAA"), "taken");

  const char* const names[] = {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"};
  int next = 0;
  const auto folder = create_temp_folder(dir.path(), [&] { return std::string(names[next++]); });
  ASSERT_TRUE(folder) << error_text(folder.error());
  EXPECT_EQ(*folder, dir / ".tmpDDDDDD");
  EXPECT_TRUE(fs::is_directory(*folder));
}

TEST(TempEntry, GivesUpAfterEveryAttemptCollides) {
  TempDir dir;
  test::write_file(dir / ".tmpAAAAAA", "");
  long calls = 0;
  const SuffixSource always_taken = [&] {
    ++calls;
    return std::string("AAAAAA");
  };
  const auto file = create_temp_file(dir.path(), always_taken);
  ASSERT_FALSE(file);
  EXPECT_EQ(error_text(file.error()), "too many temporary files exist at path \"" + dir.path().string() + "\"");
  EXPECT_EQ(calls, 65536);

  calls = 0;
  const auto folder = create_temp_folder(dir.path(), always_taken);
  ASSERT_FALSE(folder);
  EXPECT_EQ(error_text(folder.error()), "too many temporary files exist at path \"" + dir.path().string() + "\"");
  EXPECT_EQ(calls, 65536);
}

TEST(TempEntry, OtherFailureNamesTheTemporaryPath) {
  TempDir dir;
  const auto folder = create_temp_folder(dir / "missing", [] { return std::string("QQQQQQ"); });
  ASSERT_FALSE(folder);
  EXPECT_EQ(error_text(folder.error()), error_text(os_error(ENOENT)) + " at path \"" +
                                            (dir / "missing" / ".tmpQQQQQQ").string() + "\"");
  EXPECT_EQ(folder.error().os_code, ENOENT);
}

TEST(TempEntry, QuotedPathDoublesBackslashes) {
  EXPECT_EQ(quoted_path(fs::path("C:\\Users\\me\\elvo-launcher")), "\"C:\\\\Users\\\\me\\\\elvo-launcher\"");
  EXPECT_EQ(quoted_path(fs::path("/home/me/.local")), "\"/home/me/.local\"");
  EXPECT_EQ(quoted_path(fs::path("odd\"name")), "\"odd\\\"name\"");
  EXPECT_EQ(quoted_path(fs::path()), "\"\"");
}

}  // namespace
}  // namespace elvo
