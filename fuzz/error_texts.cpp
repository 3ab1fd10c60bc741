/*
 * Runs the messages of an error, then their joined text, through shown_text_fault and stops the
 * run at the first fault.
 */
#include "error_texts.h"

#include <string>

#include "sandbox.h"
#include "support/shown_text.h"

namespace elvo::fuzz {

void check_error_texts(const Error& error) {
  check(!error.chain.empty() && !error.chain.front().empty(), "an error without a message");
  for (const std::string& message : error.chain) {
    const std::string fault = test::shown_text_fault(message);
    if (!fault.empty()) finding("error message " + fault + ": " + message.substr(0, 300));
  }
  const std::string text = error_text(error);
  // The bound grows with the chain: three messages may reach 3 * SHOWN_MESSAGE_LIMIT + 6.
  const std::string fault = test::shown_text_fault(text, error.chain.size() * (test::SHOWN_MESSAGE_LIMIT + 2));
  if (!fault.empty()) finding("error text " + fault + ": " + text.substr(0, 300));
}

}  // namespace elvo::fuzz
