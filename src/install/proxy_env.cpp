/*
 * Decides whether a host is reached through the proxy, from settings read out of the environment.
 * The exemption list is walked entry by entry, each trimmed and compared with the host, and the
 * first match ends the walk. Host brackets and one trailing dot are dropped beforehand, so entries
 * meet the bare form.
 */
#include "install/proxy_env.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "install/environment.h"

namespace elvo {
namespace {

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // A variable set to nothing counts as unset, so a later name can still supply the value.
    if (auto value = environment_variable(name); value && !value->empty()) return *value;
  }
  return {};
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An address is only ever exempted by itself, a name also by any name it ends in.
bool is_address(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool exempts(std::string_view entry, std::string_view host) {
  if (is_address(host)) return entry == host;
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  // Also keeps the subtraction below from wrapping around.
  if (entry.empty() || entry.size() > host.size()) return false;
  if (entry.size() == host.size()) return same_ignoring_case(entry, host);
  // For "example.com" and "api.example.com" tail is 4 and host[3] is the dot; "notexample.com" has
  // a "t" before its tail and stays unmatched.
  const std::size_t tail = host.size() - entry.size();
  return host[tail - 1] == '.' && same_ignoring_case(entry, host.substr(tail));
}

}  // namespace

bool uses_proxy(std::string_view host, const ProxySettings& settings) {
  if (settings.proxy.empty()) return false;
  if (trimmed(settings.no_proxy) == "*") return false;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view list = settings.no_proxy;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    if (exempts(trimmed(list.substr(0, comma)), host)) return false;
    // After the last entry comma + 1 would pass the end, which remove_prefix does not allow.
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return true;
}

ProxySettings proxy_from_environment() {
  return {first_set({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}),
          first_set({"NO_PROXY", "no_proxy"})};
}

}  // namespace elvo
