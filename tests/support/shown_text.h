// What a text that quotes outside input must be before it reaches the window or the log: UTF-8, free of
// control and bidi characters, and bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "install/command_line.h"

namespace elvo::test {

// The most bytes one message of an error chain may take: its own words, a folder of ours and one piece
// of outside text as untrusted_text bounds it.
inline constexpr std::size_t SHOWN_MESSAGE_LIMIT = 3 * UNTRUSTED_TEXT_LIMIT;

// What is wrong with `text` ("not UTF-8 at byte 3", "control character U+7F at byte 12", "1340 bytes,
// more than 600"), or an empty text when nothing is.
std::string shown_text_fault(std::string_view text, std::size_t limit = SHOWN_MESSAGE_LIMIT);

}  // namespace elvo::test
