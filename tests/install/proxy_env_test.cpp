// Which proxy the environment names, and which hosts it exempts.
#include "install/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "support/no_proxy_env.h"
#include "support/scoped_env.h"

namespace elvo {
namespace {

// Checks which proxy and exemption list are taken from environment variables, and whether a given
// host then goes through the proxy. The helper clears the proxy variables first and sets the
// wanted ones after, so the machine's own settings cannot leak in. Its locals are undone in
// reverse order, the test's variables before the cleared ones come back. The host tests build
// ProxySettings directly and need no environment.
ProxySettings with(const std::map<std::string, std::string>& variables) {
  test::NoProxyEnv cleared;
  std::vector<std::unique_ptr<test::ScopedEnv>> set;
  for (const auto& [name, value] : variables) set.push_back(std::make_unique<test::ScopedEnv>(name, value));
  return proxy_from_environment();
}

TEST(ProxyFromEnvironment, TakesTheFirstNonEmptyInOrder) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string proxy;
  };
  // Together the pairs fix the order ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
  // http_proxy. A variable set to nothing counts as unset, so the search goes on to the next name.
  const Case cases[] = {
      {{}, ""},
      {{{"http_proxy", "h"}}, "h"},
      {{{"http_proxy", "h"}, {"HTTP_PROXY", "H"}}, "H"},
      {{{"HTTP_PROXY", "H"}, {"https_proxy", "s"}}, "s"},
      {{{"https_proxy", "s"}, {"HTTPS_PROXY", "S"}}, "S"},
      {{{"HTTPS_PROXY", "S"}, {"all_proxy", "a"}}, "a"},
      {{{"all_proxy", "a"}, {"ALL_PROXY", "A"}, {"HTTPS_PROXY", "S"}}, "A"},
      {{{"ALL_PROXY", ""}, {"all_proxy", "a"}}, "a"},
      {{{"ALL_PROXY", ""}, {"all_proxy", ""}, {"HTTPS_PROXY", ""}, {"http_proxy", "h"}}, "h"},
      {{{"ALL_PROXY", ""}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.variables).proxy, c.proxy) << c.proxy;
}

TEST(ProxyFromEnvironment, NoProxyUpperCaseFirst) {
  EXPECT_EQ(with({}).no_proxy, "");
  EXPECT_EQ(with({{"no_proxy", "b"}}).no_proxy, "b");
  // The list comes back as written, not split and not joined with the lower-case one.
  EXPECT_EQ(with({{"no_proxy", "b"}, {"NO_PROXY", "a,c"}}).no_proxy, "a,c");
  EXPECT_EQ(with({{"no_proxy", "b"}, {"NO_PROXY", ""}}).no_proxy, "b");
}

TEST(UsesProxy, NoProxyExemptsTheHostAndWhatLiesUnderIt) {
  struct Case {
    std::string host;
    std::string proxy;
    std::string no_proxy;
    bool uses;
  };
  const Case cases[] = {
      {"api.github.com", "", "", false},
      {"api.github.com", "http://p:8080", "", true},
      {"api.github.com", "http://p:8080", "*", false},
      {"api.github.com", "http://p:8080", " * ", false},
      {"api.github.com", "http://p:8080", "github.com", false},
      {"api.github.com", "http://p:8080", ".github.com", false},
      {"api.github.com", "http://p:8080", "API.GitHub.com", false},
      {"api.github.com", "http://p:8080", "example.org, github.com", false},
      {"api.github.com", "http://p:8080", "hub.com", true},
      {"api.github.com", "http://p:8080", "api.github.com.evil", true},
      {"github.com", "http://p:8080", "api.github.com", true},
      {"github.com.", "http://p:8080", "github.com", false},
      {"127.0.0.1", "http://p:8080", "127.0.0.1", false},
      {"127.0.0.1", "http://p:8080", "27.0.0.1", true},
      {"127.0.0.1", "http://p:8080", "0.0.1", true},
      {"[::1]", "http://p:8080", "::1", false},
      {"api.github.com", "http://p:8080", ",,", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uses_proxy(c.host, ProxySettings{c.proxy, c.no_proxy}), c.uses)
        << c.host << " proxy=" << c.proxy << " no_proxy=" << c.no_proxy;
  }
}

}  // namespace
}  // namespace elvo
