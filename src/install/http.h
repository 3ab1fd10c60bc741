// The launcher's one way to make an HTTPS request.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/error.h"

namespace elvo {

inline constexpr std::size_t HTTP_BODY_LIMIT = 10 * 1024 * 1024;

// An answer whose status is below 400; its body is read by pulling, once.
class HttpAnswer {
 public:
  struct State;
  explicit HttpAnswer(std::unique_ptr<State> state);
  HttpAnswer(HttpAnswer&&) noexcept;
  HttpAnswer& operator=(HttpAnswer&&) noexcept;
  ~HttpAnswer();

  long status() const;
  const std::vector<std::pair<std::string, std::string>>& headers() const;

  // Up to buffer.size() bytes of the body; 0 at its end. No size limit: used for streaming.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer);

  // Ends a read() blocked on another thread at once, and every read() after it, with an error. The only
  // call that may come from another thread than the reader's.
  void cancel();

  // The whole rest of the body, failing past HTTP_BODY_LIMIT bytes with
  // "the response body is larger than request limit: 10485760".
  [[nodiscard]] Result<std::string> read_to_string();

 private:
  std::unique_ptr<State> state_;
};

// GET `url` with User-Agent "elvo-launcher", one time limit for the whole exchange, at most 10 redirects,
// proxies from the environment and only `ca_pem` trusted. A final status 400-599 is "http status: N";
// a transport failure is one clause naming the host or proxy (transfer_error in http_error.h).
[[nodiscard]] Result<HttpAnswer> http_get(std::string_view url, long time_limit_s, std::string_view ca_pem);

}  // namespace elvo
