/*
 * Builds errors and renders their chain as text; wrap and with_suffix change their own copy and
 * hand it back.
 */
#include "install/error.h"

#include "install/os_error_text.h"

namespace elvo {

Error make_error(std::string message) { return Error{{std::move(message)}, 0}; }

Error wrap(std::string message, Error cause) {
  // os_code is left alone, so it survives any number of wraps.
  cause.chain.insert(cause.chain.begin(), std::move(message));
  return cause;
}

std::string error_text(const Error& error) {
  std::string text;
  for (const auto& message : error.chain) {
    if (!text.empty()) text += ": ";
    text += message;
  }
  return text;
}

Error os_error(int code) {
  return Error{{os_error_message(code) + " (os error " + std::to_string(code) + ")"}, code};
}

Error with_suffix(Error error, std::string_view suffix) {
  // back() needs an element, so an empty chain first gets an empty message.
  if (error.chain.empty()) error.chain.emplace_back();
  error.chain.back() += suffix;
  return error;
}

}  // namespace elvo
