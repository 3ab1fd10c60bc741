// The release-tag rule: "v" and three non-empty runs of ASCII digits joined by single dots.
#include <gtest/gtest.h>

#include "install/release.h"

namespace elvo {
namespace {

TEST(IsReleaseTag, Table) {
  struct Case {
    std::string_view text;
    bool tag;
  };
  const Case cases[] = {
      {"v0.1.0", true},
      {"v1.2.3", true},
      {"v01.002.0003", true},
      {"v10.20.30", true},
      {"v2.10.0", true},
      {"v10.200.3000", true},
      {"v00.01.0", true},
      {"v123456789012345678901234567890.0.0", true},
      {"0.1.0", false},
      {"V0.1.0", false},
      {"v0.1", false},
      {"v0.2", false},
      {"v1.2.3.4", false},
      {"v1..3", false},
      {"v0.1.0.2", false},
      {"v0..1", false},
      {"v0.1.0-rc1", false},
      {"v0.1.0 ", false},
      {" v0.1.0", false},
      {"v1.2.3-beta", false},
      {"", false},
      {"v", false},
      {"v.", false},
      {"v..", false},
      {"v.1.2", false},
      {"v1.2.", false},
      {"v1.2.3.", false},
      {"vv1.2.3", false},
      {"v1.2.3\n", false},
      {std::string_view("v1.2.3\0", 7), false},
      {"v1.2.x", false},
      {"v1,2,3", false},
      {"v+1.2.3", false},
      {"v-1.2.3", false},
      {"v１.2.3", false},  // a full-width digit is not ASCII
      {"v٣.2.3", false},   // nor is an Arabic-Indic one
  };
  for (const auto& c : cases) EXPECT_EQ(is_release_tag(c.text), c.tag) << '"' << c.text << '"';
}

}  // namespace
}  // namespace elvo
