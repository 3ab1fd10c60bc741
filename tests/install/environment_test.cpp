// PATH split into entries and joined back with ":".
#include "install/environment.h"

#include <gtest/gtest.h>

namespace elvo {
namespace {

using Entries = std::vector<std::string>;

// The result has one entry more than the value has colons, so an empty value gives one empty
// entry, not none. Quotes protect nothing: a colon between them still splits.
TEST(SearchPath, SplitsAtEveryColonKeepingEmptyEntries) {
  struct Case {
    const char* value;
    Entries entries;
  };
  const Case cases[] = {
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"", {""}},
      {":", {"", ""}},
      {"/a::/b:", {"/a", "", "/b", ""}},
      {"\"/quoted:x\"", {"\"/quoted", "x\""}},
      {"relative/bin", {"relative/bin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_search_path(c.value), c.entries) << c.value;
}

TEST(SearchPath, JoinIsTheInverseOfSplit) {
  for (const char* value : {"/usr/bin:/bin", "", ":", "/a::/b:", "x"})
    EXPECT_EQ(join_search_path(split_search_path(value)), value) << value;
  EXPECT_EQ(join_search_path({"", "/home/u/.cargo/bin"}), ":/home/u/.cargo/bin");
  // An empty list and a list of one empty entry both join to "", so splitting that text cannot
  // tell them apart.
  EXPECT_EQ(join_search_path({}), "");
}

TEST(SearchPath, AnEntryHoldingAColonCannotBeJoined) {
  // Joined, this entry would come back from a split as "/odd" and "name/bin", so the answer is
  // nullopt instead of a changed path.
  EXPECT_EQ(join_search_path({"/usr/bin", "/odd:name/bin"}), std::nullopt);
  EXPECT_EQ(join_search_path({":"}), std::nullopt);
}

}  // namespace
}  // namespace elvo
