// Removes every proxy variable for one test, so a machine's own proxy settings never steer test traffic.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "support/scoped_env.h"

namespace elvo::test {

inline constexpr std::array<const char*, 8> PROXY_VARIABLES = {
    "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};

// While it lives, none of PROXY_VARIABLES is set; the previous values come back afterwards.
class NoProxyEnv {
 public:
  NoProxyEnv() {
    for (std::size_t i = 0; i < PROXY_VARIABLES.size(); ++i)
      saved_[i] = std::make_unique<ScopedEnv>(PROXY_VARIABLES[i], std::nullopt);
  }

 private:
  std::array<std::unique_ptr<ScopedEnv>, PROXY_VARIABLES.size()> saved_;
};

}  // namespace elvo::test
