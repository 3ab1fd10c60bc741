// The check a fuzz target makes of every error it gets: its texts would reach the window or the log.
#pragma once

#include "install/error.h"

namespace elvo::fuzz {

// A finding unless `error` has a message and each of its messages, and its whole text, is UTF-8 without
// control or bidi characters and within the bound of a shown text.
void check_error_texts(const Error& error);

}  // namespace elvo::fuzz
