// Failures as values: a message with the chain of causes beneath it, outermost first.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace elvo {

struct Error {
  // chain[0] is the outermost message; each later entry is the cause of the one before.
  std::vector<std::string> chain;
  // The operating-system error number of the innermost system error, 0 when there is none.
  int os_code = 0;

  bool operator==(const Error&) const = default;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// An error with one message and no cause.
Error make_error(std::string message);

// `cause` wrapped under a new outermost message.
Error wrap(std::string message, Error cause);

// The message, then ": " and each cause in turn.
std::string error_text(const Error& error);

// A system error: "<the system's message> (os error N)".
Error os_error(int code);

// `error` with `suffix` appended to its innermost message (used for " at path ...").
Error with_suffix(Error error, std::string_view suffix);

// The failing side of a Result, as fail() makes it.
using Failure = std::unexpected<Error>;

// std::unexpected shorthand so call sites read `return fail("...")`.
[[nodiscard]] inline Failure fail(std::string message) { return std::unexpected(make_error(std::move(message))); }
[[nodiscard]] inline Failure fail(Error error) { return std::unexpected(std::move(error)); }

// Drops a result on purpose, for the few calls whose failure changes nothing; each call says why.
template <typename T>
void ignore_failure(const Result<T>&) {}

}  // namespace elvo
