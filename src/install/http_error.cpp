/*
 * Turns a failed libcurl transfer into a one-clause error. transfer_error settles the timeout and
 * the redirect limit first, as their texts need no peer, then parses the server and proxy
 * addresses and picks a clause by tunnel status and result code. An address that does not parse
 * leaves its Peer absent, and the text helpers then fall back to "the server" or "the proxy". Text
 * from addresses and from the client passes through untrusted_text on its way into a clause.
 */
#include "install/http_error.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "install/command_line.h"
#include "install/proxy_env.h"
#include "install/text.h"

namespace elvo {
namespace {

// Host and port of an address. The host can come from a redirect, so it is made safe here.
struct Peer {
  std::string host;
  std::string port;  // "" when the address names none and has no default
};

// With guess_flags 0 the address must carry a scheme, and a missing port is filled in from it, 443
// for https. With CURLU_GUESS_SCHEME a bare "name:3128" parses too, but a missing port stays "",
// as a default would rest on a guessed scheme.
std::optional<Peer> peer_of(std::string_view url, unsigned guess_flags) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), guess_flags) != CURLUE_OK)
    return std::nullopt;
  Peer peer;
  char* part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return std::nullopt;
  // curl allocates each part, so it is copied into peer and freed before part is reused.
  peer.host = part;
  curl_free(part);
  if (curl_url_get(handle.get(), CURLUPART_PORT, &part, guess_flags ? 0 : CURLU_DEFAULT_PORT) == CURLUE_OK) {
    peer.port = part;
    curl_free(part);
  }
  return peer;
}

std::string host_text(const std::optional<Peer>& peer) { return peer ? untrusted_text(peer->host) : "the server"; }

std::string host_and_port(const std::optional<Peer>& peer) {
  if (!peer || peer->port.empty()) return host_text(peer);
  return host_text(peer) + " port " + untrusted_text(peer->port);
}

// The proxy by host and port only: its address may hold a user name and password.
std::string proxy_text(const std::optional<Peer>& proxy) {
  return proxy ? "proxy " + host_and_port(proxy) : "the proxy";
}

// The client's message without the generic text of its code, which it often repeats; made safe, since
// it can quote what the server sent (a certificate's names, a redirect's scheme).
std::string detail_text(const TransferFailure& failure) {
  const std::string_view generic = curl_easy_strerror(static_cast<CURLcode>(failure.code));
  std::string_view detail = trim_trailing_white_space(failure.detail);
  constexpr std::string_view CERTIFICATE_NOISE = "SSL certificate problem: ";  // the clause says so already
  if (detail.starts_with(CERTIFICATE_NOISE)) detail.remove_prefix(CERTIFICATE_NOISE.size());
  // Needs the separator before the generic text and something before that: a 50-character detail
  // ending in ": " and a 20-character generic text keeps its first 28. A detail equal to the
  // generic text stays whole, so this step never empties it.
  if (detail.size() > generic.size() + 2 && detail.ends_with(generic) &&
      detail.substr(detail.size() - generic.size() - 2, 2) == ": ")
    detail.remove_suffix(generic.size() + 2);
  return untrusted_text(detail.empty() ? generic : detail);
}

}  // namespace

Error transfer_error(const TransferFailure& failure) {
  const auto code = static_cast<CURLcode>(failure.code);
  if (code == CURLE_OPERATION_TIMEDOUT) return make_error("timeout: global");
  if (code == CURLE_TOO_MANY_REDIRECTS) return make_error("too many redirects");

  const std::optional<Peer> server = peer_of(failure.url, 0);
  const std::optional<Peer> proxy = peer_of(failure.proxy, CURLU_GUESS_SCHEME);
  const std::string host = host_text(server);
  // Tested before the switch, so a proxy's refusal such as 407 is reported with its status
  // whichever code the client gave. 0 and 2xx go on to the switch.
  if (failure.tunnel_status >= 300) {
    return make_error(proxy_text(proxy) + " refused the connection to " + host + " (status " +
                      std::to_string(failure.tunnel_status) + ")");
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return make_error("cannot resolve host name " + host);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make_error(proxy ? "cannot resolve proxy host name " + host_text(proxy)
                              : "cannot resolve the proxy's host name");
    case CURLE_COULDNT_CONNECT: {
      // The no_proxy list can exempt this host, so a configured proxy alone does not make it the
      // peer that could not be reached.
      const bool via_proxy = server && uses_proxy(server->host, ProxySettings{std::string(failure.proxy),
                                                                              std::string(failure.no_proxy)});
      std::string clause = "cannot connect to " + (via_proxy ? proxy_text(proxy) : host_and_port(server));
      if (failure.os_code == 0) return make_error(std::move(clause));
      return wrap(std::move(clause), os_error(failure.os_code));
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return make_error("certificate of " + host + " not accepted: " + detail_text(failure));
    case CURLE_SSL_CONNECT_ERROR:
      return make_error("TLS handshake with " + host + " failed: " + detail_text(failure));
    case CURLE_PARTIAL_FILE:
      return make_error("answer from " + host + " cut short: " + detail_text(failure));
    case CURLE_GOT_NOTHING:
      return make_error(host + " closed the connection without an answer");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error("not an https address: " + untrusted_text(failure.url));
    case CURLE_URL_MALFORMAT:
      // A redirect target, when there is one, is reported as the malformed address; otherwise the
      // fetched address is quoted.
      if (!failure.location.empty())
        return make_error("unusable redirect target from " + host + ": " + untrusted_text(failure.location));
      return make_error("unusable address: " + untrusted_text(failure.url));
    default:
      return make_error("exchange with " + host + " failed: " + detail_text(failure));
  }
}

}  // namespace elvo
