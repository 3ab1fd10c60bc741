// How the build log's "+ ..." line shows a command.
#pragma once

#include <string>
#include <string_view>

#include "install/process.h"

namespace elvo {

// `text` in double quotes; backslash, quote, tab, CR, LF and NUL as \\ \" \t \r \n \0, other
// non-printable characters, combining marks and lone surrogates as \u{hex}, bytes that are not
// UTF-8 as \xHH.
std::string quoted_argument(std::string_view text);

// The program, then each argument, each quoted, separated by single blanks. The working folder and
// the environment are not shown.
std::string command_line_text(const ProcessCommand& command);

}  // namespace elvo
