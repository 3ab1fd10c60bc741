// http_get against the in-process HTTPS server: settings, redirects, statuses, limits, TLS and proxies.
#include "install/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "support/connect_proxy.h"
#include "support/https_server.h"
#include "support/no_proxy_env.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"

namespace elvo {
namespace {

using test::HttpsServer;
using test::Reply;

// Seconds, far above what a loopback exchange takes, so a slow machine does not fail a test. The
// tests that measure the limit itself pass 1 instead.
constexpr long LIMIT_S = 20;

// Every test gets its own server, already running when the test body starts, so handlers and
// redirects are added while it listens. no_proxy is declared before server and therefore exists
// before the server is built and outlives it.
class HttpGet : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  // Hands http_get the server's own CA, without which the TLS handshake would be refused. Paths
  // must begin with a slash because they are appended to the base URL.
  [[nodiscard]] Result<HttpAnswer> get(const std::string& path, long limit_s = LIMIT_S) {
    return http_get(server.base_url() + path, limit_s, server.ca_pem());
  }
  // Uses EXPECT rather than ASSERT because a function that returns a value cannot contain a fatal
  // assertion. A failure is recorded and an empty string returned. The streamed error text is
  // evaluated only when the check fails, so error() is not called on a success.
  std::string body_of(const std::string& path) {
    auto answer = get(path);
    EXPECT_TRUE(answer.has_value()) << error_text(answer.error());
    if (!answer) return {};
    auto body = answer->read_to_string();
    EXPECT_TRUE(body.has_value()) << error_text(body.error());
    return body.value_or("");
  }

  test::NoProxyEnv no_proxy;
  HttpsServer server;
};

// Turns a success into text too, so one EXPECT_EQ covers both outcomes: an unexpected answer fails
// the comparison and shows its status instead of reading an error that does not exist.
std::string failure_text(const Result<HttpAnswer>& answer) {
  return answer ? "no failure (status " + std::to_string(answer->status()) + ")" : error_text(answer.error());
}

TEST_F(HttpGet, ReturnsStatusHeadersAndBody) {
  server.on_get("/hello", Reply{200, {{"X-Test", "yes"}, {"Content-Type", "text/plain"}}, "hello body", {}, {}});
  auto answer = get("/hello");
  ASSERT_TRUE(answer) << error_text(answer.error());
  EXPECT_EQ(answer->status(), 200);
  bool seen = false;
  // The server may add headers of its own, so the loop looks for the one pair among all of them
  // rather than comparing the list.
  for (const auto& [name, value] : answer->headers()) seen |= (name == "X-Test" && value == "yes");
  EXPECT_TRUE(seen);
  auto body = answer->read_to_string();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "hello body");
  EXPECT_EQ(server.request_count("/hello"), 1);
}

TEST_F(HttpGet, SendsOnlyTheUserAgentOfItsOwn) {
  server.on_get("/ua", Reply{200, {}, "ok", {}, {}});
  EXPECT_EQ(body_of("/ua"), "ok");
  auto requests = server.requests();
  // Fatal, because requests[0] below would be out of range on an empty list.
  ASSERT_EQ(requests.size(), 1u);
  std::string user_agent;
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "User-Agent") user_agent = value;
    // Host and Accept are the client's own defaults; nothing else may be sent.
    EXPECT_TRUE(name == "User-Agent" || name == "Host" || name == "Accept") << "unexpected header " << name;
  }
  // If the header was not sent, user_agent is still empty and this comparison fails as well.
  EXPECT_EQ(user_agent, "elvo-launcher");
}

TEST_F(HttpGet, ReachesTheServerByItsDnsName) {
  server.on_get("/named", Reply{200, {}, "by name", {}, {}});
  // The other tests address the server as 127.0.0.1. This one goes through name resolution and
  // needs the certificate to match a DNS name instead of an IP address.
  auto answer = http_get(server.localhost_url() + "/named", LIMIT_S, server.ca_pem());
  ASSERT_TRUE(answer) << error_text(answer.error());
  EXPECT_EQ(answer->read_to_string().value_or(""), "by name");
}

TEST_F(HttpGet, FollowsOneRedirect) {
  // An absolute target; redirect_chain below covers targets that are only a path.
  server.redirect("/old", server.base_url() + "/new");
  server.on_get("/new", Reply{200, {}, "moved here", {}, {}});
  EXPECT_EQ(body_of("/old"), "moved here");
  EXPECT_EQ(server.request_count("/old"), 1);
  EXPECT_EQ(server.request_count("/new"), 1);
}

// A chain /r0 -> /r1 -> ... -> /rN -> /end of N+1 redirects.
void redirect_chain(HttpsServer& server, int redirects) {
  // With redirects = 3 this registers /r0 to /r1 (302), /r1 to /r2 (301) and /r2 to /end (302).
  // Alternating the two statuses makes a chain fail if either is not followed.
  for (int i = 0; i < redirects; ++i) {
    std::string next = i + 1 == redirects ? "/end" : "/r" + std::to_string(i + 1);
    server.redirect("/r" + std::to_string(i), next, i % 2 ? 301 : 302);
  }
  server.on_get("/end", Reply{200, {}, "end of chain", {}, {}});
}

TEST_F(HttpGet, FollowsTenRedirectsInARow) {
  // Ten redirects mean eleven requests: /r0 to /r9, then /end.
  redirect_chain(server, 10);
  EXPECT_EQ(body_of("/r0"), "end of chain");
  EXPECT_EQ(server.request_count("/end"), 1);
}

TEST_F(HttpGet, RefusesTheEleventhRedirect) {
  // The chain is /r0 to /r10. Ten redirects lead to /r10, which is therefore requested once; its
  // own answer is the eleventh redirect and is refused, so /end sees no request.
  redirect_chain(server, 11);
  auto answer = get("/r0");
  EXPECT_EQ(failure_text(answer), "too many redirects");
  EXPECT_EQ(server.request_count("/r10"), 1);
  EXPECT_EQ(server.request_count("/end"), 0);
}

TEST_F(HttpGet, RefusesARedirectToPlainHttp) {
  server.redirect("/downgrade", "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
  auto answer = get("/downgrade");
  // Only the failure matters here; the exact wording is compared in
  // TransportFailuresAreOneClauseNamingTheHost.
  EXPECT_FALSE(answer) << failure_text(answer);
}

TEST_F(HttpGet, ErrorStatusesAreFailures) {
  // Covers both ends of the error range, 400 and 599. The JSON body must not leak into the
  // message, which is compared whole.
  for (int status : {400, 403, 404, 429, 500, 503, 599}) {
    std::string path = "/status" + std::to_string(status);
    server.on_get(path, Reply{status, {}, "{\"message\":\"nope\"}", {}, {}});
    EXPECT_EQ(failure_text(get(path)), "http status: " + std::to_string(status));
  }
}

TEST_F(HttpGet, StatusesBelow400AreAnswers) {
  // 304 lies in the 3xx range but carries no Location here, so it must come back as an answer and
  // not be treated as a redirect.
  for (int status : {200, 203, 204, 299, 304}) {
    std::string path = "/ok" + std::to_string(status);
    server.on_get(path, Reply{status, {}, "", {}, {}});
    auto answer = get(path);
    ASSERT_TRUE(answer) << status << ": " << error_text(answer.error());
    EXPECT_EQ(answer->status(), status);
  }
}

TEST_F(HttpGet, AnErrorStatusAfterARedirectIsAFailure) {
  // No handler exists for /missing, so the server itself supplies the 404. The status that counts
  // is that of the last answer, not the 302 or 301 before it.
  server.redirect("/gone", "/missing");
  EXPECT_EQ(failure_text(get("/gone")), "http status: 404");
}

TEST_F(HttpGet, ReadToStringStopsPastTheBodyLimit) {
  Reply big;
  // One byte over is the smallest body that must be refused. http_get still succeeds, because the
  // limit belongs to read_to_string and not to the request.
  big.stream = test::pattern_stream(HTTP_BODY_LIMIT + 1);
  big.length = HTTP_BODY_LIMIT + 1;
  server.on_get("/big", big);
  auto answer = get("/big");
  ASSERT_TRUE(answer) << error_text(answer.error());
  auto body = answer->read_to_string();
  ASSERT_FALSE(body);
  EXPECT_NE(error_text(body.error()).find("the response body is larger than request limit: 10485760"),
            std::string::npos)
      << error_text(body.error());
}

TEST_F(HttpGet, ReadToStringTakesABodyOfExactlyTheLimit) {
  Reply full;
  full.stream = test::pattern_stream(HTTP_BODY_LIMIT);  // chunked: no length announced
  server.on_get("/full", full);
  auto body = body_of("/full");
  // Fatal, since the index on the next line needs a body of full length. Checking the last byte
  // shows that the end was neither lost nor shifted.
  ASSERT_EQ(body.size(), HTTP_BODY_LIMIT);
  EXPECT_EQ(body[HTTP_BODY_LIMIT - 1], test::pattern_byte(HTTP_BODY_LIMIT - 1));
}

// Reads the whole body in pieces of changing sizes and checks every byte against the pattern.
void expect_pattern_body(HttpAnswer& answer, std::uint64_t size) {
  // The sizes run 1, 8, 57, 400, 2801, 19608, then 19608 * 7 % 100003 + 1 = 37254. The remainder
  // is below buffer.size(), so piece stays between 1 and the buffer size: it cannot overrun the
  // buffer, and it cannot be 0, which would make an empty read look like the end.
  std::vector<char> buffer(100'003);
  std::uint64_t offset = 0;
  std::size_t piece = 1;
  for (;;) {
    auto n = answer.read(std::span<char>(buffer.data(), piece));
    ASSERT_TRUE(n) << error_text(n.error());
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) {
      ASSERT_EQ(buffer[i], test::pattern_byte(offset + i)) << "at byte " << offset + i;
    }
    offset += *n;
    piece = piece * 7 % buffer.size() + 1;
  }
  // A body that stops early also ends with a read of 0, so only the total tells a complete body
  // from a short one.
  EXPECT_EQ(offset, size);
}

TEST_F(HttpGet, StreamsALargeBodyWithoutALimit) {
  // 50331665 bytes, well over HTTP_BODY_LIMIT, so a limit wrongly applied to read() would show.
  // The odd 17 keeps the end off any round block boundary.
  constexpr std::uint64_t BODY_SIZE = 48ull * 1024 * 1024 + 17;
  Reply large;
  large.stream = test::pattern_stream(BODY_SIZE, 100'000);
  large.length = BODY_SIZE;
  server.on_get("/large", large);
  auto answer = get("/large");
  ASSERT_TRUE(answer) << error_text(answer.error());
  expect_pattern_body(*answer, BODY_SIZE);
}

TEST_F(HttpGet, StreamsAChunkedBodyToItsEnd) {
  // 12582917 bytes, again over the string limit. With no length announced, the client learns the
  // end from the chunked encoding alone.
  constexpr std::uint64_t BODY_SIZE = 12ull * 1024 * 1024 + 5;
  Reply chunked;
  chunked.stream = test::pattern_stream(BODY_SIZE, 7'000);
  server.on_get("/chunked", chunked);
  auto answer = get("/chunked");
  ASSERT_TRUE(answer) << error_text(answer.error());
  expect_pattern_body(*answer, BODY_SIZE);
}

TEST_F(HttpGet, ACutBodyIsAReadFailure) {
  Reply cut;
  cut.stream = test::pattern_stream(300'000);
  cut.length = 1'000'000;  // announced, never sent
  server.on_get("/cut", cut);
  // The headers arrive complete, so this call succeeds; the missing 700000 bytes can only surface
  // while the body is read.
  auto answer = get("/cut");
  ASSERT_TRUE(answer) << error_text(answer.error());
  auto body = answer->read_to_string();
  EXPECT_FALSE(body) << "read " << body.value_or("").size() << " bytes";
}

TEST_F(HttpGet, ReturnsOnceTheHeadersAreInWhileTheBodyIsStillComing) {
  // The rest of the body is held back until the test lets it go, so http_get must return without it.
  auto released = std::make_shared<std::atomic<bool>>(false);
  Reply held;
  // The first call returns "first," at once. The second waits for the flag, at most 1000 * 10 ms =
  // 10 s, then returns "second"; the third ends the body. The cap keeps the server from hanging if
  // an assertion leaves the test before the flag is set, and the shared pointer keeps the flag
  // alive for the handler in that case.
  held.stream = [released, sent = 0]() mutable -> std::optional<std::string> {
    if (sent++ == 0) return std::string("first,");
    for (int i = 0; i < 1000 && !*released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sent == 2) return std::string("second");
    return std::nullopt;
  };
  server.on_get("/held", held);
  auto start = std::chrono::steady_clock::now();
  auto answer = get("/held");
  ASSERT_TRUE(answer) << error_text(answer.error());
  // Must stay below the 10 s cap above: an http_get that waited for the whole body would need at
  // least that long and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  *released = true;
  EXPECT_EQ(answer->read_to_string().value_or("?"), "first,second");
}

TEST_F(HttpGet, TheTimeLimitCoversReadingTheBody) {
  // Three seconds of body for a one-second limit; the end makes a limit that stops at the headers
  // show as a body read whole instead of a read that never returns.
  Reply trickle;
  // Calls 1 to 30 each give one byte after 100 ms, and call 31 ends the body.
  trickle.stream = [sent = 0]() mutable -> std::optional<std::string> {
    if (sent++ == 30) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::string("x");
  };
  server.on_get("/trickle", trickle);
  auto start = std::chrono::steady_clock::now();
  auto answer = get("/trickle", 1);
  ASSERT_TRUE(answer) << error_text(answer.error());
  std::array<char, 64> buffer{};
  // Declared outside the loop because its last value tells how the loop ended: an error, or a read
  // of 0 bytes.
  Result<std::size_t> n = 0;
  std::size_t total = 0;
  while ((n = answer->read(buffer)) && *n > 0) total += *n;
  ASSERT_FALSE(n) << "body ended after " << total << " bytes";
  EXPECT_EQ(error_text(n.error()), "timeout: global");
  // Shows that the limit struck in the middle of the body and not before its first byte.
  EXPECT_GT(total, 0u);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The clock started before get, so the limit counts from the start of the request. The 100 ms of
  // slack allows for timer rounding.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(HttpGet, ASilentServerRunsIntoTheTimeLimit) {
  test::SilentServer silent;
  auto start = std::chrono::steady_clock::now();
  auto answer = http_get(silent.base_url() + "/x", 1, server.ca_pem());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(failure_text(answer), "timeout: global");
  // A connection was made, so the time ran out waiting for the server's side of the handshake and
  // not while connecting.
  EXPECT_GE(silent.accepted(), 1);
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(HttpGet, ARefusedConnectionNamesTheKind) {
  int port = 0;
  {
    // The inner scope destroys the server, and so closes the port, before http_get runs.
    test::SilentServer closed;  // a port that was free a moment ago and is closed now
    port = closed.port();
  }
  auto answer = http_get("https://127.0.0.1:" + std::to_string(port) + "/", LIMIT_S, server.ca_pem());
  ASSERT_FALSE(answer);
  EXPECT_NE(error_text(answer.error()).find("connect"), std::string::npos) << error_text(answer.error());
}

// A name no resolver asks about: a label over 63 bytes is refused before any query leaves the machine.
const std::string UNRESOLVABLE = std::string(64, 'n') + ".invalid";

// Returns the number by value; the listener is destroyed on the way out, so the port is already
// closed when the caller uses it.
int closed_port() {
  test::SilentServer closed;  // free a moment ago, closed now
  return closed.port();
}

TEST_F(HttpGet, TransportFailuresAreOneClauseNamingTheHost) {
  const int closed = closed_port();
  // Taken from os_error so that the expected text follows the platform's own wording for this
  // errno.
  const std::string refused = error_text(os_error(ECONNREFUSED));
  server.redirect("/to-closed", "https://localhost:" + std::to_string(closed) + "/x");
  server.redirect("/to-unresolvable", "https://" + UNRESOLVABLE + "/x");
  server.redirect("/to-http", "http://127.0.0.1:" + std::to_string(closed) + "/x");
  // The literal is split because b is a hex digit: written as one piece, \x7fb would be read as a
  // single escape.
  server.redirect("/control-bytes", "/a\x01\x7f" "b");
  // The message keeps 200 characters, the slash and 199 x, then an ellipsis. The control byte that
  // makes the target unusable lies far beyond the cut.
  server.redirect("/long-target", "/" + std::string(5000, 'x') + "\x01");
  struct Case {
    std::string url;
    std::string text;
  };
  // After a redirect, a connection or lookup failure names the host redirected to, while an
  // unusable target names the host that sent it. Whole strings are compared, so an extra clause or
  // a repeated host name fails.
  const Case cases[] = {
      {"https://127.0.0.1:" + std::to_string(closed) + "/",
       "cannot connect to 127.0.0.1 port " + std::to_string(closed) + ": " + refused},
      {"https://" + UNRESOLVABLE + "/", "cannot resolve host name " + UNRESOLVABLE},
      {server.base_url() + "/to-closed", "cannot connect to localhost port " + std::to_string(closed) + ": " + refused},
      {server.base_url() + "/to-unresolvable", "cannot resolve host name " + UNRESOLVABLE},
      {server.base_url() + "/to-http", "not an https address: http://127.0.0.1:" + std::to_string(closed) + "/x"},
      {server.base_url() + "/control-bytes", "unusable redirect target from 127.0.0.1: /a\\u{1}\\u{7f}b"},
      {server.base_url() + "/long-target",
       "unusable redirect target from 127.0.0.1: /" + std::string(199, 'x') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 100));
    EXPECT_EQ(failure_text(http_get(c.url, LIMIT_S, server.ca_pem())), c.text);
  }
}

TEST_F(HttpGet, ACutBodyNamesTheHostOnce) {
  Reply cut;
  cut.stream = test::pattern_stream(3000);
  // 100000 announced less 3000 sent gives the 97000 missing bytes in the expected text.
  cut.length = 100'000;
  server.on_get("/cut", cut);
  auto answer = get("/cut");
  ASSERT_TRUE(answer) << error_text(answer.error());
  auto body = answer->read_to_string();
  ASSERT_FALSE(body);
  EXPECT_EQ(error_text(body.error()),
            "answer from 127.0.0.1 cut short: transfer closed with 97000 bytes remaining to read");
}

TEST_F(HttpGet, PlainHttpIsRefused) {
  auto answer = http_get("http://127.0.0.1:" + std::to_string(server.port()) + "/", LIMIT_S, server.ca_pem());
  EXPECT_FALSE(answer) << failure_text(answer);
  // Nothing may reach the server's handlers, not even a request that is then rejected.
  EXPECT_EQ(server.request_count("/"), 0);
}

TEST_F(HttpGet, EveryCallIsAFreshConnection) {
  server.on_get("/again", Reply{200, {}, "again", {}, {}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body_of("/again"), "again");
  // Three calls must give three requests, so no answer is reused from an earlier call.
  EXPECT_EQ(server.request_count("/again"), 3);
}

}  // namespace
}  // namespace elvo
