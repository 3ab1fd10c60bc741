// Reading the latest-release answer: one string member `tag_name`, nothing but white space after it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "install/release.h"
#include "install/text.h"
#include "support/shown_text.h"

namespace elvo {
namespace {

// Folds both results into one string, so one comparison tells success from failure as well as
// checking the value. An empty tag becomes "tag " with nothing after it, which no error text
// beginning with "json: " can equal.
std::string outcome(std::string_view body) {
  auto tag = parse_latest_release(body);
  return tag ? "tag " + *tag : error_text(tag.error());
}

// A realistic answer: the tag among dozens of other members, nested objects and arrays included.
std::string dozens_of_members(std::string_view tag_json) {
  // `tag_json` is pasted in as raw JSON, so the caller brings its own quotes: "\"v1.2.3\"" gives a
  // string member, while v1.2.3 without them would break the document.
  std::string body = "{\n  \"url\": \"https://api.example/releases/1\",\n  \"id\": 123456789,\n";
  for (int i = 0; i < 40; ++i) body += "  \"member_" + std::to_string(i) + "\": " + std::to_string(i * 3) + ",\n";
  // Decoys: a nested `tag_name` holding a number here and one holding null in the next line. A
  // reader that looked below the top level would report a wrong type or a duplicate instead of the
  // real tag.
  body += "  \"author\": {\"login\": \"someone\", \"tag_name\": 5, \"site_admin\": false},\n";
  body += "  \"assets\": [{\"name\": \"a.tar.gz\", \"tag_name\": null}, 1.5e3, true, null],\n";
  body += "  \"tag_name\": " + std::string(tag_json) + ",\n";
  body += "  \"draft\": false,\n  \"prerelease\": false,\n  \"body\": \"notes with \\\"quotes\\\" and \\u00e9\"\n}\n";
  return body;
}

TEST(ParseLatestRelease, FindsTheTagAmongDozensOfMembers) {
  EXPECT_EQ(outcome(dozens_of_members("\"v1.2.3\"")), "tag v1.2.3");
}

TEST(ParseLatestRelease, ReturnsAnyStringTagUnjudged) {
  // The release-tag rule is applied by latest_release, not by the reader.
  EXPECT_EQ(outcome(R"({"tag_name":"v1.2.3-beta"})"), "tag v1.2.3-beta");
  // An empty string is still a string member, so reading succeeds. Refusing it is left to the tag
  // rule.
  EXPECT_EQ(outcome(R"({"tag_name":""})"), "tag ");
  EXPECT_EQ(outcome(R"({"tag_name":"caf\u00e9"})"), "tag caf\xc3\xa9");
}

TEST(ParseLatestRelease, AcceptsWhiteSpaceAroundTheValue) {
  EXPECT_EQ(outcome(" \r\n\t{\"tag_name\" : \"v0.1.0\"}\n\t \r\n"), "tag v0.1.0");
}

TEST(ParseLatestRelease, ExactTextsWithPositions) {
  struct Case {
    std::string_view body;
    std::string_view text;
  };
  // The column is that of the last byte read when the fault shows. In the duplicate cases the
  // brace is column 1, the first key 2 to 11, the colon 12, the value 13 to 20 and the comma 21,
  // so the second key ends at column 31. A missing field is noticed at the closing brace, and
  // equal values do not excuse a duplicate.
  const Case cases[] = {
      {"{}", "json: missing field `tag_name` at line 1 column 2"},
      {"{\n  \"name\": \"x\"\n}", "json: missing field `tag_name` at line 3 column 1"},
      {R"({"tag_name":"v1.2.3","tag_name":"v1.2.4"})", "json: duplicate field `tag_name` at line 1 column 31"},
      {R"({"tag_name":"v1.2.3","tag_name":"v1.2.3"})", "json: duplicate field `tag_name` at line 1 column 31"},
      {"{\"tag_name\":\n null}", "json: invalid type: null, expected a string at line 2 column 5"},
      {"[1]", "json: invalid type: sequence, expected an object at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.text) << c.body;
}

TEST(ParseLatestRelease, EveryUnusableAnswerIsAJsonFailure) {
  // The NUL case needs its explicit length: the object is 21 bytes and the NUL is the 22nd. Built
  // from the plain literal, the view would stop before the NUL and hold a valid answer.
  const std::string_view bodies[] = {
      R"({"tag_name": 1})",                    // a number instead of a string
      R"({"tag_name": 1.5})",
      R"({"tag_name": true})",
      R"({"tag_name": ["v1.2.3"]})",
      R"({"tag_name": {"name": "v1.2.3"}})",
      R"({"tag_name":"v1.2.3"} x)",            // trailing garbage
      R"({"tag_name":"v1.2.3"}{})",
      R"({"tag_name":"v1.2.3"},)",
      std::string_view("{\"tag_name\":\"v1.2.3\"}\0", 22),  // a NUL after the value
      R"({"tag_name":"v1.2.3")",               // cut short
      R"({"tag_name":"v1.2.3",})",             // trailing comma
      R"({'tag_name':'v1.2.3'})",
      "{\"tag_name\":\"v1.2.3\xff\"}",         // not UTF-8
      "",
      "   ",
      "null",
      R"("v1.2.3")",
      "[]",
      "<html>rate limited</html>",
      "{\"tag_name\":\"v1.2.3\"} // comment",
  };
  for (std::string_view body : bodies) {
    // Just the frame is checked, the prefix and a position, because the wording between them
    // differs from case to case. A body that parsed would give "tag ..." and fail the first check.
    auto text = outcome(body);
    EXPECT_TRUE(text.starts_with("json: ")) << body << " => " << text;
    EXPECT_NE(text.find(" at line "), std::string::npos) << body << " => " << text;
  }
}

TEST(ParseLatestRelease, TheBytesTheReaderQuotesAreEscapedAndCut) {
  struct Case {
    const char* what;
    std::string body;
    std::string text;  // the whole error text; empty: only the checks below the table
  };
  // Quoted bytes are escaped first and then cut at 200 characters. For the long key, the opening
  // quote shows as \" and takes two, so 198 k's fit before the ellipsis. Columns count bytes:
  // brace, quote, 5000 k's and the bad byte make 5003.
  const Case cases[] = {
      {"a byte that is not UTF-8", "{\"tag_name\":\"v1.2\xff\"}",
       "json: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'\\\"v1.2\\xFF' at line 1 column 18"},
      {"a control character", std::string("{\"tag_name\":\"v1\x01\"}"), ""},
      {"9 MiB of string ending in 0xFF", "{\"tag_name\":\"" + std::string(9 * 1024 * 1024, 'a') + "\xff\"}", ""},
      {"a long word that is not JSON", "{\"tag_name\":" + std::string(5000, 't') + "}", ""},
      {"a long key that is not UTF-8", "{\"" + std::string(5000, 'k') + "\xff\":1}",
       "json: syntax error while parsing object key - invalid string: ill-formed UTF-8 byte; last read: '\\\"" +
           std::string(198, 'k') + "…'; expected string literal at line 1 column 5003"},
      // The reader's own words inside the answer: the quoted bytes end where the reader says, not there.
      {"the reader's words, then a C1 control, DEL and a byte that is not UTF-8",
       "{\"tag_name\":\"'; expected \xc2\x9b" "31mRED\x7f\xff\"}",
       "json: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'\\\"'; expected \\u{9b}31mRED\\u{7f}\\xFF' at line 1 column 35"},
      {"the reader's words, then 50,000 DEL", "{\"tag_name\":\"'; expected " + std::string(50000, '\x7f') + "\xff\"}",
       "json: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'\\\"'; expected " + [] {
         // The cut counts escaped characters and leaves whole escapes: \"'; expected and its space
         // take 14, and 31 escapes of six characters each take 186, together exactly 200.
         std::string dels;
         for (int i = 0; i < 31; ++i) dels += "\\u{7f}";
         return dels;
       }() + "…' at line 1 column 50026"},
      {"a control character after the reader's words", std::string("{\"tag_name\":\"'; expected \x1b[31m\"}"), ""},
      {"a number too large", "{\"tag_name\":1e999999}", "json: number overflow parsing '1e999999' at line 1 column 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = outcome(c.body);
    // Cases without an exact text still go through the general checks below, and cases with one go
    // through both.
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_TRUE(text.starts_with("json: ")) << text;
    // The bound holds even for the 9 MiB body. The failure message is cut as well, so a broken
    // limit does not flood the test log.
    EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
    EXPECT_EQ(test::shown_text_fault(text), "") << text.substr(0, 400);
    EXPECT_TRUE(is_valid_utf8(text)) << text.substr(0, 400);
    // The cast matters where char is signed: the bytes of the ellipsis would be negative and fail
    // the comparison although they are allowed.
    for (char byte : text) EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << text.substr(0, 400);
    EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text.substr(0, 400);
  }
}

TEST(ParseLatestRelease, DuplicateAnywhereButTheTopDoesNotCount) {
  // Two nested members of the same name, both numbers, must neither count as duplicates nor clash
  // with the string at the top.
  EXPECT_EQ(outcome(R"({"a":{"tag_name":1,"tag_name":2},"tag_name":"v3.2.1"})"), "tag v3.2.1");
}

TEST(ParseLatestRelease, ADuplicateAfterOtherMembersIsFound) {
  // Index 1 is just behind the opening brace, so the extra tag comes first and the usual one, some
  // forty members later, is the duplicate. The position is left out of the comparison because it
  // depends on the filler.
  auto text = outcome(dozens_of_members("\"v1.2.3\"").insert(1, "\"tag_name\":\"v0.0.1\","));
  EXPECT_TRUE(text.starts_with("json: duplicate field `tag_name` at line ")) << text;
}

TEST(ParseLatestRelease, DamagedAnswersNeverCrashAndAlwaysSayJson) {
  // The seed is fixed and the engine's sequence is laid down by the standard, so a failing round
  // comes back on the next run.
  std::mt19937 random(20261220);
  const std::string good = dozens_of_members("\"v1.2.3\"");
  const std::string alphabet = "{}[]\":,\\ \n0123456789eE+-.tfnaulrsv_\x00\xff\xc3";
  for (int round = 0; round < 3000; ++round) {
    std::string body = good;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insertion append. Erasing and overwriting
      // have no byte there, hence their guards. The added one also avoids a remainder by zero if
      // the body is empty.
      std::size_t at = random() % (body.size() + 1);
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 1: if (at < body.size()) body.erase(at, 1); break;
        default: if (at < body.size()) body[at] = c; break;
      }
    }
    // About one round in five is also cut short, to any length from nothing up to the full body,
    // so resize does not pad here.
    if (random() % 5 == 0) body.resize(random() % (body.size() + 1));
    auto tag = parse_latest_release(body);
    // Success is allowed, since an edit inside a number or a name can leave valid JSON with a
    // usable tag. What is fixed is the shape of a failure.
    if (!tag) {
      std::string text = error_text(tag.error());
      ASSERT_TRUE(text.starts_with("json: ")) << text;
      ASSERT_NE(text.find(" at line "), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace elvo
