// The proxy settings the environment asks for, read the same way on every platform.
#pragma once

#include <string>
#include <string_view>

namespace elvo {

struct ProxySettings {
  std::string proxy;     // "" for a direct connection
  std::string no_proxy;  // hosts reached directly, as the variable lists them
};

// The first non-empty of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, and the
// first non-empty of NO_PROXY, no_proxy.
ProxySettings proxy_from_environment();

// Whether a request to `host` goes through the proxy: one is set and `no_proxy` does not exempt the host.
// `no_proxy` is read as curl reads it: "*" exempts every host; otherwise a comma-separated list of names,
// each matching the host itself or any host under it (a leading "." is ignored). Only used to name the
// right peer in an error text.
bool uses_proxy(std::string_view host, const ProxySettings& settings);

}  // namespace elvo
