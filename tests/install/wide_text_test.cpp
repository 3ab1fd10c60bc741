#include "install/wide_text.h"

#include <gtest/gtest.h>

namespace elvo {
namespace {

TEST(WideText, ConvertsEveryPlaneBothWays) {
  const std::string text = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80";  // a, e acute, ellipsis, an emoji
  const std::u16string wide = u"a\u00E9\u2026\U0001F600";
  EXPECT_EQ(utf8_to_wide(text), wide);
  EXPECT_EQ(wide_to_utf8_lossy(wide), text);
  EXPECT_EQ(wide_to_utf8_strict(wide), text);
}

TEST(WideText, UnpairedSurrogateIsReplacedForDisplayAndRefusedForStorage) {
  struct Case {
    std::u16string wide;
    std::string shown;
  };
  const Case cases[] = {
      {std::u16string(u"C:\\a") + char16_t(0xD800) + u"b", "C:\\a\xEF\xBF\xBD" "b"},  // lone high
      {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},                            // lone low
      {std::u16string(u"x") + char16_t(0xDBFF), "x\xEF\xBF\xBD"},                        // high at the end
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wide_to_utf8_lossy(c.wide), c.shown);
    EXPECT_EQ(wide_to_utf8_strict(c.wide), std::nullopt);
  }
}

TEST(WideText, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {"\xE2\x80", u"\uFFFD"},                    // cut-off ellipsis
      {"\xE2\x80x", u"\uFFFDx"},                  // cut-off, then more text
      {"\xFF\xFE", u"\uFFFD\uFFFD"},              // bytes that never start a character
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // an encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_wide(c.bytes), c.wide) << c.bytes.size();
}

}  // namespace
}  // namespace elvo
