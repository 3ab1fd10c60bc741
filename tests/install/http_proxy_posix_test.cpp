// http_get takes its proxy from the environment, in the fixed order, and NO_PROXY/no_proxy bypass it.
#include <gtest/gtest.h>

#include <cerrno>

#include "install/http.h"
#include "support/connect_proxy.h"
#include "support/https_server.h"
#include "support/no_proxy_env.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"

namespace elvo {
namespace {

using test::ScopedEnv;

// Runs an origin server and a CONNECT proxy side by side. A test sets variables with ScopedEnv,
// calls fetch, and reads from proxy.connects() which way the request went.
class HttpProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on_get("/via", test::Reply{200, {}, "through", {}, {}});
    server.start();
  }
  // Folds every outcome into one string. "through" means the whole exchange worked; a request
  // failure starts with "failed: ", which "failed to read" does not, so the two stay
  // distinguishable.
  std::string fetch() {
    auto answer = http_get(server.base_url() + "/via", 20, server.ca_pem());
    if (!answer) return "failed: " + error_text(answer.error());
    return answer->read_to_string().value_or("failed to read");
  }
  // The host and port form in which the proxy records a CONNECT request.
  std::string target() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // A proxy address nothing answers on: a request sent there fails.
  static std::string dead_proxy() {
    // The inner scope closes the listener before the address is handed out.
    int port = 0;
    {
      test::SilentServer gone;
      port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port);
  }

  test::NoProxyEnv no_proxy;
  test::HttpsServer server;
  test::ConnectProxy proxy;
};

TEST_F(HttpProxy, EachVariableAloneIsUsed) {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(name);
    // The proxy lives through the whole loop and its list keeps growing, so each round compares
    // against the count before it.
    std::size_t before = proxy.connects().size();
    // Goes out of scope at the end of the round, which leaves the next name to be tested alone.
    ScopedEnv variable(name, proxy.url());
    EXPECT_EQ(fetch(), "through");
    auto connects = proxy.connects();
    ASSERT_EQ(connects.size(), before + 1);
    EXPECT_EQ(connects.back(), target());
  }
}

TEST_F(HttpProxy, AnAddressWithoutSchemeIsAnHttpProxy) {
  ScopedEnv variable("HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(fetch(), "through");
  EXPECT_EQ(proxy.connects().size(), 1u);
}

TEST_F(HttpProxy, TheFirstSetVariableWins) {
  const char* order[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  // With winner = 2, ALL_PROXY and all_proxy are empty, HTTPS_PROXY holds the live proxy and the
  // three after it a dead one. Choosing any later variable would make fetch fail.
  for (std::size_t winner = 0; winner < std::size(order); ++winner) {
    SCOPED_TRACE(order[winner]);
    // Holds the settings until the round ends; a plain local inside the inner loop would be undone
    // before fetch runs.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (std::size_t i = 0; i < std::size(order); ++i) {
      if (i < winner) set.push_back(std::make_unique<ScopedEnv>(order[i], ""));  // empty counts as unset
      if (i == winner) set.push_back(std::make_unique<ScopedEnv>(order[i], proxy.url()));
      if (i > winner) set.push_back(std::make_unique<ScopedEnv>(order[i], dead_proxy()));
    }
    std::size_t before = proxy.connects().size();
    EXPECT_EQ(fetch(), "through");
    EXPECT_EQ(proxy.connects().size(), before + 1);
  }
}

TEST_F(HttpProxy, NoProxyBypassesTheProxy) {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    for (const char* list : {"127.0.0.1", "example.org,127.0.0.1", "*"}) {
      SCOPED_TRACE(std::string(name) + "=" + list);
      // The proxy is dead, so "through" is only possible if the bypass took effect. The lists
      // cover an exact entry, an entry after another one, and the wildcard.
      ScopedEnv via("HTTPS_PROXY", dead_proxy());
      ScopedEnv bypass(name, list);
      EXPECT_EQ(fetch(), "through");
    }
  }
  EXPECT_TRUE(proxy.connects().empty());
}

TEST_F(HttpProxy, NoProxyForOtherHostsKeepsTheProxy) {
  ScopedEnv via("HTTPS_PROXY", proxy.url());
  ScopedEnv bypass("NO_PROXY", "example.org");
  EXPECT_EQ(fetch(), "through");
  EXPECT_EQ(proxy.connects().size(), 1u);
}

TEST_F(HttpProxy, AProxyThatCannotBeReachedIsAFailure) {
  ScopedEnv via("HTTPS_PROXY", dead_proxy());
  // The streamed fetch runs a second request, but only when the check has failed.
  EXPECT_TRUE(fetch().starts_with("failed: ")) << fetch();
  EXPECT_EQ(server.request_count("/via"), 0);
}

TEST_F(HttpProxy, FailuresNameTheProxyOnlyWhenItIsUsed) {
  // A label over 63 bytes is refused before any query leaves the machine.
  const std::string unresolvable = std::string(64, 'n') + ".invalid";
  const std::string dead = dead_proxy();
  const std::string dead_port = dead.substr(dead.rfind(':') + 1);
  const std::string refused = error_text(os_error(ECONNREFUSED));
  int closed = 0;
  {
    test::SilentServer gone;
    closed = gone.port();
  }
  const std::string closed_url = "https://127.0.0.1:" + std::to_string(closed) + "/";
  struct Case {
    std::string proxy;
    std::string no_proxy;
    std::string url;
    std::string text;
  };
  // The first three rows fail at the proxy: refused, unresolvable, and reachable but answering
  // 502. In the last row NO_PROXY covers the target, so the message must name the target's port
  // and not mention the dead proxy.
  const Case cases[] = {
      {dead, "", server.base_url() + "/via", "cannot connect to proxy 127.0.0.1 port " + dead_port + ": " + refused},
      {"http://" + unresolvable + ":3128", "", server.base_url() + "/via",
       "cannot resolve proxy host name " + unresolvable},
      {proxy.url(), "", "https://elsewhere.invalid/x",
       "proxy 127.0.0.1 port " + std::to_string(proxy.port()) +
           " refused the connection to elsewhere.invalid (status 502)"},
      {dead, "127.0.0.1", closed_url, "cannot connect to 127.0.0.1 port " + std::to_string(closed) + ": " + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + " " + c.url);
    ScopedEnv via("HTTPS_PROXY", c.proxy);
    // Empty in the first three rows, where it must bypass nothing.
    ScopedEnv bypass("NO_PROXY", c.no_proxy);
    auto answer = http_get(c.url, 20, server.ca_pem());
    EXPECT_EQ(answer ? "no failure" : error_text(answer.error()), c.text);
  }
  EXPECT_EQ(server.request_count("/via"), 0);
}

TEST_F(HttpProxy, WithoutVariablesTheConnectionIsDirect) {
  EXPECT_EQ(fetch(), "through");
  EXPECT_TRUE(proxy.connects().empty());
}

}  // namespace
}  // namespace elvo
