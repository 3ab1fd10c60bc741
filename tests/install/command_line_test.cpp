/*
 * Checks the text made from commands and from outside strings before it is shown. One test puts
 * single arguments through quoted_argument, the next a whole ProcessCommand through
 * command_line_text, and the third pushes text through untrusted_text, which adds no quotes but
 * cuts at a limit. The last one walks the table of escaped code points and looks a few up with
 * is_escaped_code_point. The tests share only the QuoteCase type, so they can run in any order.
 */
#include "install/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "install/escaped_chars.h"

namespace elvo {
namespace {

using namespace std::string_literals;

// The input is a std::string rather than a char pointer because some inputs hold a NUL byte in the
// middle or at the end.
struct QuoteCase {
  std::string input;
  std::string expected;
};

TEST(CommandLine, QuotesAndEscapesEachArgument) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"cargo", R"("cargo")"},
      {"a b 'c'", R"("a b 'c'")"},
      {R"(C:\Games\Elvo (USA).iso)", R"("C:\\Games\\Elvo (USA).iso")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"tab\tcr\rlf\nnul"s + '\0' + "end", R"("tab\tcr\rlf\nnul\0end")"},
      {"\x07\x1B\x7F", R"("\u{7}\u{1b}\u{7f}")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"e\xCC\x81", R"("e\u{301}")"},                       // combining acute accent
      {"\xE0\xA4\x95\xE0\xA5\x81", "\"\xE0\xA4\x95\\u{941}\""},  // Devanagari vowel sign u (a nonspacing mark)
      {"a\xE2\x80\x8D" "b", R"("a\u{200d}b")"},                // zero width joiner
      {"\xC2\xA0|\xE3\x80\x80", R"("\u{a0}|\u{3000}")"},      // blanks other than U+0020
      {"\xC2\xAD\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{ad}\u{200b}\u{feff}")"},  // format characters
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // line and paragraph separators
      {"\xEE\x80\x80\xCD\xB8", R"("\u{e000}\u{378}")"},       // private use, unassigned
      {"\xED\xA0\x80x\xED\xBF\xBF", R"("\u{d800}x\u{dfff}")"},  // lone surrogates as Windows texts carry them
      {"bad\xFF\xC3", R"("bad\xFF\xC3")"},                    // bytes that are not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_argument(c.input), c.expected) << c.expected;
  }
}

TEST(CommandLine, ShowsProgramAndArgumentsButNotFolderOrEnvironment) {
  ProcessCommand command;
  command.program = "cargo";
  command.args = {"bundle", "--iso", "/home/me/Elvo (USA).iso", "--out", "/data/elvo-launcher/1"};
  command.working_dir = "/data/elvo-launcher/.tmpAbC123/src";
  // The folder and the variable are filled in so that either one would show up in the compared
  // text if it were included.
  command.env_set = {{"CARGO_TARGET_DIR", "/data/elvo-launcher/.tmpAbC123/src/target"}};
  EXPECT_EQ(command_line_text(command),
            R"("cargo" "bundle" "--iso" "/home/me/Elvo (USA).iso" "--out" "/data/elvo-launcher/1")");
}

TEST(CommandLine, UntrustedTextIsEscapedAndCutAtACharacter) {
  const QuoteCase cases[] = {
      {"v1.2.3", "v1.2.3"},
      {"v1.2.3"s + '\0', R"(v1.2.3\0)"},
      {"line\nfeed", R"(line\nfeed)"},
      {"bad\xFF", R"(bad\xFF)"},
      {std::string(10, 'a'), std::string(10, 'a')},                 // exactly the limit: nothing cut
      {std::string(11, 'a'), std::string(10, 'a') + "…"},
      {std::string(9, 'a') + "\xC3\xA9", std::string(9, 'a') + "…"},  // é would cross the limit
      // The limit holds for the escaped text, and an escape is never split.
      {"aaaa\x7f", R"(aaaa\u{7f})"},                                   // exactly the limit once escaped
      {"aaaaa\x7f", "aaaaa…"},
      {std::string(50, '\x7f'), R"(\u{7f})" "…"},
      {"\xFF\xFF\xFF", R"(\xFF\xFF)" "…"},
      {"\"\"\"\"\"\"", R"(\"\"\"\"\")" "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(untrusted_text(c.input, 10), c.expected) << c.expected;
  }
  // Each x stays one byte, so the cut falls exactly on the limit and the size can be compared for
  // equality.
  const std::string huge = std::string(9 * 1024 * 1024, 'x') + "\xFF";
  EXPECT_EQ(untrusted_text(huge).size(), UNTRUSTED_TEXT_LIMIT + std::string_view("…").size());
  // Escapes of 6, 4 and 2 bytes need not fill the limit exactly, so only an upper bound holds. The
  // NUL text is no longer than the limit before escaping, yet is cut because each \0 doubles it.
  for (const std::string& wide : {std::string(50000, '\x7f'), std::string(50000, '\xFF'),
                                  std::string(UNTRUSTED_TEXT_LIMIT, '\0')}) {
    const std::string text = untrusted_text(wide);
    EXPECT_LE(text.size(), UNTRUSTED_TEXT_LIMIT + std::string_view("…").size()) << text;
    EXPECT_TRUE(text.ends_with("…")) << text;
  }
}

TEST(CommandLine, EscapedTableIsSortedAndDisjoint) {
  // Without a minimum size an empty table would pass the loop below unchecked.
  ASSERT_GT(ESCAPED_CODE_POINT_COUNT, 100u);
  for (std::size_t i = 0; i < ESCAPED_CODE_POINT_COUNT; ++i) {
    EXPECT_LE(ESCAPED_CODE_POINTS[i].first, ESCAPED_CODE_POINTS[i].last);
    if (i > 0) {
      // Ranges that merely touch fail too: after 5-7 a range starting at 8 gives 8 < 8, so
      // neighbours must be merged into one.
      EXPECT_LT(ESCAPED_CODE_POINTS[i - 1].last + 1, ESCAPED_CODE_POINTS[i].first) << i;
    }
  }
  EXPECT_FALSE(is_escaped_code_point(U' '));
  EXPECT_FALSE(is_escaped_code_point(U'~'));
  EXPECT_TRUE(is_escaped_code_point(0x10FFFF));
  EXPECT_TRUE(is_escaped_code_point(0));
}

}  // namespace
}  // namespace elvo
