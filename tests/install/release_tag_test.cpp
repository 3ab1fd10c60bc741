#include "install/release.h"

#include <gtest/gtest.h>

#include <string>

namespace elvo {
namespace {

TEST(ReleaseTag, Table) {
  const struct {
    std::string text;
    bool tag;
  } cases[] = {
      {"v0.1.0", true},     {"v2.10.0", true},    {"v10.200.3000", true}, {"v00.01.0", true},
      {"v0.2", false},      {"v1.2.3.4", false},  {"v1..3", false},       {"v.1.2", false},
      {"v1.2.", false},     {"V1.2.3", false},    {"1.2.3", false},       {"v1.2.3-beta", false},
      {"v1.2.3 ", false},   {" v1.2.3", false},   {"v1.2.3\n", false},    {"", false},
      {"v", false},         {"vv1.2.3", false},   {"v1,2,3", false},      {"v1.2.x", false},
      {"v\xEF\xBC\x91.2.3", false},  // full-width digit one
      {std::string("v1.2.3\0", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_release_tag(c.text), c.tag) << c.text;
}

}  // namespace
}  // namespace elvo
