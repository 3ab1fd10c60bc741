// The proxy settings the environment asks for, read the same way on every platform.
#pragma once

#include <string>

namespace elvo {

struct ProxySettings {
  std::string proxy;     // "" for a direct connection
  std::string no_proxy;  // hosts reached directly, as the variable lists them
};

// The first non-empty of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, and the
// first non-empty of NO_PROXY, no_proxy.
ProxySettings proxy_from_environment();

}  // namespace elvo
