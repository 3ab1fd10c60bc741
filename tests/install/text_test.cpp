#include "install/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace elvo {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

const std::string FFFD = "\xEF\xBF\xBD";

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  const LossyCase cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"Hello \xF0\x90\x80World", "Hello " + FFFD + "World"},
      // The Unicode standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},          // surrogate
      {"\xC0\xAF", FFFD + FFFD},                     // overlong slash
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},          // overlong, three bytes
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\xF5", FFFD},
      {"\xFF\xFE", FFFD + FFFD},
      {"ab\xE2\x82", "ab" + FFFD},                   // cut off at the end
      {"\xF0\x9F\x98", FFFD},
      {"\xC2", FFFD},
      {"\x80\x80", FFFD + FFFD},
      {"nul\0byte"s, "nul\0byte"s},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF itself
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},              // U+D7FF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << "input bytes: " << c.input.size();
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.expected;
  }
}

TEST(Utf8, StepReportsCodePointAndLength) {
  const auto euro = next_utf8_step("x\xE2\x82\xACy", 1);
  EXPECT_TRUE(euro.valid);
  EXPECT_EQ(euro.code_point, U'\u20AC');
  EXPECT_EQ(euro.length, 3u);
  const auto cut = next_utf8_step("\xE2\x82y", 0);
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.length, 2u);
  EXPECT_EQ(next_utf8_step("a", 1).length, 0u);
}

TEST(WhiteSpace, EveryWhiteSpaceCharacterIsRecognised) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                            0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                            0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : white) EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  int count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_white_space(cp) ? 1 : 0;
  EXPECT_EQ(count, 25);
  // Look-alikes that are not White_Space.
  for (char32_t cp : {char32_t{0x00}, char32_t{0x1C}, char32_t{0x180E}, char32_t{0x200B}, char32_t{0xFEFF}})
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

// Cross-check against the Unicode character database where the machine has it.
TEST(WhiteSpace, MatchesTheUnicodeDatabase) {
  std::ifstream prop_list("/usr/share/unicode/PropList.txt");
  if (!prop_list) GTEST_SKIP() << "no PropList.txt here";
  std::set<char32_t> listed;
  for (std::string line; std::getline(prop_list, line);) {
    if (line.find("; White_Space ") == std::string::npos) continue;
    unsigned first = 0, last = 0;
    std::istringstream range(line.substr(0, line.find(' ')));
    range >> std::hex >> first;
    last = first;
    if (range.peek() == '.') {
      range.ignore(2);
      range >> std::hex >> last;
    }
    for (unsigned cp = first; cp <= last; ++cp) listed.insert(cp);
  }
  ASSERT_FALSE(listed.empty());
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    ASSERT_EQ(is_white_space(cp), listed.contains(cp)) << std::hex << static_cast<unsigned>(cp);
}

// Every scalar value round-trips; every surrogate, encoded the forbidden way, is three replacements.
TEST(Utf8, EveryCodePointDecodes) {
  const auto encode = [](char32_t cp) {
    std::string out;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    return out;
  };
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string bytes = encode(cp);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    ASSERT_EQ(is_valid_utf8(bytes), !surrogate) << std::hex << static_cast<unsigned>(cp);
    if (surrogate) {
      ASSERT_EQ(decode_utf8_lossy(bytes), FFFD + FFFD + FFFD);
    } else {
      const Utf8Step step = next_utf8_step(bytes, 0);
      ASSERT_TRUE(step.valid);
      ASSERT_EQ(step.code_point, cp);
      ASSERT_EQ(step.length, bytes.size());
    }
  }
}

struct TrimCase {
  std::string input;
  std::string leading;   // trim_leading_white_space
  std::string trailing;  // trim_trailing_white_space
  std::string both;      // trim_white_space
};

TEST(WhiteSpace, TrimmingTable) {
  const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ogham = "\xE1\x9A\x80", en_quad = "\xE2\x80\x80",
                    hair = "\xE2\x80\x8A", line_sep = "\xE2\x80\xA8", para_sep = "\xE2\x80\xA9",
                    narrow = "\xE2\x80\xAF", math = "\xE2\x81\x9F", ideo = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B";
  const TrimCase cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"1 v2.10.0\r\n", "1 v2.10.0\r\n", "1 v2.10.0", "1 v2.10.0"},
      {" 1 v0.1.0\n", "1 v0.1.0\n", " 1 v0.1.0", "1 v0.1.0"},
      {nbsp + "a" + nel, "a" + nel, nbsp + "a", "a"},
      {ogham + en_quad + hair + "x y" + line_sep + para_sep, "x y" + line_sep + para_sep,
       ogham + en_quad + hair + "x y", "x y"},
      {narrow + math + ideo + "z" + ideo + math + narrow, "z" + ideo + math + narrow, narrow + math + ideo + "z", "z"},
      {"\v\fq\v\f", "q\v\f", "\v\fq", "q"},
      {zwsp + "k" + zwsp, zwsp + "k" + zwsp, zwsp + "k" + zwsp, zwsp + "k" + zwsp},  // U+200B is not white
      {"a\xC2 ", "a\xC2 ", "a\xC2", "a\xC2"},  // an ill-formed byte stays, the blank after it goes
      {" \xE2\x80", "\xE2\x80", " \xE2\x80", "\xE2\x80"},  // a cut-off U+2000 is not white space
      {"in  side", "in  side", "in  side", "in  side"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_leading_white_space(c.input), c.leading) << c.input;
    EXPECT_EQ(trim_trailing_white_space(c.input), c.trailing) << c.input;
    EXPECT_EQ(trim_white_space(c.input), c.both) << c.input;
  }
}

TEST(WhiteSpace, TrimmedViewPointsIntoTheInput) {
  const std::string text = "  word \n";
  const std::string_view trimmed = trim_white_space(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed.size(), 4u);
}

}  // namespace
}  // namespace elvo
