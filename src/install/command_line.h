// How the build log's "+ ..." line shows a command, and how any text from outside is shown safely.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "install/process.h"

namespace elvo {

// `text` in double quotes; backslash, quote, tab, CR, LF and NUL as \\ \" \t \r \n \0, other
// non-printable characters, combining marks and lone surrogates as \u{hex}, bytes that are not
// UTF-8 as \xHH.
std::string quoted_argument(std::string_view text);

// `text` escaped as quoted_argument does, without the quotes.
std::string escaped_text(std::string_view text);

// The most bytes of escaped text from outside (a server, an archive) that an error message quotes.
inline constexpr std::size_t UNTRUSTED_TEXT_LIMIT = 200;

// Bytes from outside made fit for an error message: `text` escaped as escaped_text does, at most `limit`
// bytes of it (cut before the character or escape that would cross it), and "…" when anything was cut.
std::string untrusted_text(std::string_view text, std::size_t limit = UNTRUSTED_TEXT_LIMIT);

// The program, then each argument, each quoted, separated by single blanks. The working folder and
// the environment are not shown.
std::string command_line_text(const ProcessCommand& command);

}  // namespace elvo
