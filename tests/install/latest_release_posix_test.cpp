// latest_release against the in-process HTTPS server, handed in through the endpoints.
#include <gtest/gtest.h>

#include <chrono>

#include "install/http.h"
#include "install/release.h"
#include "support/https_server.h"
#include "support/no_proxy_env.h"
#include "support/silent_server.h"
#include "support/test_certs.h"

namespace elvo {
namespace {

using test::Reply;

constexpr const char* LATEST = "/repos/brannholt/elvo-decomp/releases/latest";

// Runs each request against a real local server and folds the result into one string, "tag v1.2.3"
// on success or the error text otherwise, so a single comparison checks both the kind of result
// and its content. The server has to be running before endpoints() is used.
class LatestRelease : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  // A second call replaces the reply for the same path, which lets one test go through several
  // answers.
  void answer(std::string body, int status = 200) {
    server.on_get(LATEST, Reply{status, {{"Content-Type", "application/json"}}, std::move(body), {}, {}});
  }
  std::string outcome() { return outcome(server.endpoints()); }
  static std::string outcome(const Endpoints& endpoints) {
    auto tag = latest_release(endpoints);
    return tag ? "tag " + *tag : error_text(tag.error());
  }

  // Declared before the server, so it is constructed first and destroyed last, and covers the
  // server's whole life.
  test::NoProxyEnv no_proxy;
  test::HttpsServer server;
};

// Builds an answer with 44 top-level members, tag_name being the 41st, so a reader has to skip
// many others first. tag_json goes in as raw JSON: the caller supplies the quotes for a string, or
// leaves them out, as in 123, to get a wrong type.
std::string release_json(std::string_view tag_json) {
  std::string body = "{\"url\":\"https://api.example/x\",\"id\":1,";
  for (int i = 0; i < 36; ++i) body += "\"field" + std::to_string(i) + "\":\"value " + std::to_string(i) + "\",";
  body += "\"author\":{\"login\":\"brannholt\",\"id\":7},\"assets\":[],\"tag_name\":" + std::string(tag_json) +
          ",\"name\":\"Release\",\"draft\":false,\"prerelease\":false}";
  return body;
}

TEST_F(LatestRelease, ReturnsTheTagOfAnAnswerWithDozensOfMembers) {
  answer(release_json("\"v1.2.3\""));
  EXPECT_EQ(outcome(), "tag v1.2.3");
  EXPECT_EQ(server.request_count(LATEST), 1);
}

TEST_F(LatestRelease, SendsTheLauncherAsUserAgent) {
  answer(release_json("\"v0.1.0\""));
  ASSERT_EQ(outcome(), "tag v0.1.0");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, LATEST);
  // Counting catches a header that is missing as well as one sent twice, which checking the value
  // alone would let through.
  int user_agents = 0;
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "User-Agent") {
      ++user_agents;
      EXPECT_EQ(value, "elvo-launcher");
    }
  }
  EXPECT_EQ(user_agents, 1);
}

TEST_F(LatestRelease, RefusesATagOffTheRule) {
  answer(release_json("\"v1.2.3-beta\""));
  EXPECT_EQ(outcome(), "Unexpected release tag: v1.2.3-beta");
  // The trailing blank must survive into the message: the tag is refused as received, not trimmed
  // into a valid one.
  answer(R"({"tag_name":"0.1.0 "})");
  EXPECT_EQ(outcome(), "Unexpected release tag: 0.1.0 ");
}

TEST_F(LatestRelease, ATagFromTheServerIsShownEscapedAndCut) {
  struct Case {
    std::string tag_json;
    std::string text;
  };
  const Case cases[] = {
      {R"("v1.2.3\u0000")", "Unexpected release tag: v1.2.3\\0"},
      {R"("v1.2.3\n")", "Unexpected release tag: v1.2.3\\n"},
      {R"("v1.2.3\r\u001b[2J\u202e")", "Unexpected release tag: v1.2.3\\r\\u{1b}[2J\\u{202e}"},
      {"\"v1." + std::string(300, '9') + "\"", "Unexpected release tag: v1." + std::string(197, '9') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag_json);
    answer(R"({"tag_name":)" + c.tag_json + "}");
    EXPECT_EQ(outcome(), c.text);
  }
}

TEST_F(LatestRelease, ANineMebibyteStringEndingInAByteThatIsNotUtf8GivesAShortText) {
  // Nine mebibytes stay under the body limit, so the answer reaches the JSON parser. The byte 0xff
  // never occurs in UTF-8 and makes it fail at the end of the huge string, whose content must not
  // be carried whole into the error text.
  answer("{\"name\":\"" + std::string(9 * 1024 * 1024, 'x') + "\xff\",\"tag_name\":\"v1.2.3\"}");
  const std::string text = outcome();
  EXPECT_TRUE(text.starts_with("json: ")) << text.substr(0, 400);
  EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
  EXPECT_NE(text.find("…"), std::string::npos) << text.substr(0, 400);
}

TEST_F(LatestRelease, UnusableAnswersAreJsonFailures) {
  struct Case {
    const char* what;
    std::string body;
    std::string prefix;
  };
  // Prefixes end before the line and column numbers or the parser's own wording. The duplicate
  // case uses two different valid tags, so quietly picking either one would show up as a "tag "
  // result.
  const Case cases[] = {
      {"a number instead of a string", release_json("123"), "json: invalid type: integer, expected a string at line "},
      {"a duplicate tag_name", R"({"tag_name":"v1.2.3","x":1,"tag_name":"v1.2.4"})",
       "json: duplicate field `tag_name` at line 1 column "},
      {"trailing garbage", R"({"tag_name":"v1.2.3"} garbage)", "json: "},
      {"missing tag_name", R"({"name":"v1.2.3"})", "json: missing field `tag_name` at line 1 column "},
      {"not JSON at all", "<html>Service unavailable</html>", "json: "},
      {"an empty body", "", "json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.body);
    std::string text = outcome();
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
  }
}

TEST_F(LatestRelease, FollowsARedirect) {
  server.redirect(LATEST, "/elsewhere/latest", 301);
  server.on_get("/elsewhere/latest", Reply{200, {}, release_json("\"v2.0.1\""), {}, {}});
  EXPECT_EQ(outcome(), "tag v2.0.1");
  // The count shows that the tag came from a request to the new location.
  EXPECT_EQ(server.request_count("/elsewhere/latest"), 1);
}

TEST_F(LatestRelease, FollowsTenRedirectsAndRefusesEleven) {
  for (int i = 0; i < 11; ++i)
    server.redirect("/hop" + std::to_string(i), i == 10 ? "/final" : "/hop" + std::to_string(i + 1));
  server.on_get("/final", Reply{200, {}, R"({"tag_name":"v1.0.0"})", {}, {}});
  server.redirect(LATEST, "/hop2");  // LATEST, hop2 ... hop10, each sending on: ten redirects
  EXPECT_EQ(outcome(), "tag v1.0.0");
  server.redirect(LATEST, "/hop1");  // one more
  EXPECT_EQ(outcome(), "too many redirects");
}

TEST_F(LatestRelease, ErrorStatusesNameTheStatus) {
  // The body is valid JSON without a tag_name, so reading it before checking the status would give
  // a missing field error instead.
  answer(R"({"message":"Not Found"})", 404);
  EXPECT_EQ(outcome(), "http status: 404");
  answer(R"({"message":"API rate limit exceeded"})", 403);
  EXPECT_EQ(outcome(), "http status: 403");
}

TEST_F(LatestRelease, ABodyOverTenMebibytesIsRefused) {
  // The padding alone is as long as the limit, and the 34 bytes of JSON around it push the body
  // just over.
  std::string huge = R"({"tag_name":"v1.2.3","padding":")" + std::string(HTTP_BODY_LIMIT, 'x') + "\"}";
  answer(std::move(huge));
  std::string text = outcome();
  EXPECT_NE(text.find("the response body is larger than request limit: 10485760"), std::string::npos) << text;
}

TEST_F(LatestRelease, ASilentServerRunsIntoTheTimeLimit) {
  test::SilentServer silent;
  Endpoints endpoints = server.endpoints();
  // Only the address and the time limit differ from the fixture's endpoints; the rest of the copy
  // stays as in the other tests.
  endpoints.api_base = silent.base_url();
  endpoints.release_time_limit_s = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(endpoints), "timeout: global");
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack for timers, yet still rules out an immediate failure.
  // The upper bound shows that the one second limit ended the wait.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  // A connection was accepted, so the time ran out waiting for an answer and not because nobody
  // was listening.
  EXPECT_GE(silent.accepted(), 1);
}

TEST(LatestReleaseConstants, ProductionUsesTwentySecondsAndGitHub) {
  EXPECT_EQ(production_endpoints().release_time_limit_s, 20);
  EXPECT_EQ(production_endpoints().api_base, "https://api.github.com");
  EXPECT_EQ(SOURCE_REPOSITORY, "brannholt/elvo-decomp");
}

TEST_F(LatestRelease, AnUntrustedServerIsRefused) {
  // This server's certificate is signed by an authority created just here, while the client below
  // keeps the endpoints of the fixture's server and only has its address changed. The chain
  // therefore leads to an authority the client does not know.
  test::HttpsServer stranger(test::make_server_certificate(test::make_test_ca("stranger CA")), server.ca_pem());
  stranger.on_get(LATEST, Reply{200, {}, R"({"tag_name":"v6.6.6"})", {}, {}});
  stranger.start();
  Endpoints endpoints = server.endpoints();
  endpoints.api_base = stranger.base_url();
  auto text = outcome(endpoints);
  EXPECT_FALSE(text.starts_with("tag ")) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  // Certificate checking happens in the TLS handshake, before any HTTP is sent, so the stranger
  // must not have seen the request at all.
  EXPECT_EQ(stranger.request_count(LATEST), 0);
}

}  // namespace
}  // namespace elvo
