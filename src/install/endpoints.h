// Where the engine talks to: production GitHub by default; tests hand in their own server and CA.
#pragma once

#include <string>
#include <string_view>

namespace elvo {

// The Mozilla root list embedded at build time (PEM).
std::string_view builtin_ca_pem();

inline constexpr std::string_view SOURCE_REPOSITORY = "brannholt/elvo-decomp";

struct Endpoints {
  std::string api_base = "https://api.github.com";           // scheme and host, no final "/"
  std::string archive_base = "https://codeload.github.com";  // scheme and host, no final "/"
  std::string ca_pem = std::string(builtin_ca_pem());        // trusted roots; nothing else is trusted
  long release_time_limit_s = 20;
  long download_time_limit_s = 300;
};

// The production endpoints (built once).
inline const Endpoints& production_endpoints() {
  static const Endpoints endpoints;
  return endpoints;
}

}  // namespace elvo
