// Error texts for a failed transfer: one clause naming the peer, with anything the peer sent made safe.
#pragma once

#include <string_view>

#include "install/error.h"

namespace elvo {

// What is known about a transfer when it fails.
struct TransferFailure {
  int code = 0;                // the client's result code (CURLcode)
  std::string_view detail;     // the client's own message for it, maybe empty
  std::string_view url;        // the address being fetched, after any redirects followed
  std::string_view location;   // the redirect target the last answer named, "" when none
  std::string_view proxy;      // the proxy and the hosts it leaves out, as ProxySettings holds them
  std::string_view no_proxy;
  int os_code = 0;             // the system's error number for a failed connection, 0 when none
  long tunnel_status = 0;      // the proxy's answer to the tunnel request, 0 when none was made
};

// "timeout: global" and "too many redirects" as they are; otherwise one clause naming the host
// (or the proxy), with the client's message after it only where it adds something.
Error transfer_error(const TransferFailure& failure);

}  // namespace elvo
