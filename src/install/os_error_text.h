// The operating system's own texts for its numbers: error messages (strerror on POSIX, FormatMessageW on
// Windows) and signal names.
#pragma once

#include <string>

namespace elvo {

// The system's message for `code`, without trailing line ends or full stop handling beyond the system's.
std::string os_error_message(int code);

// The error number of the last failed system call on this thread (errno / GetLastError).
int last_os_error();

// True for the codes that mean "the file or a folder on its way does not exist".
bool is_not_found_code(int code);

// The platform's name of a signal ("SIGKILL"); empty when it has none (always on Windows).
std::string signal_name(int signal);

}  // namespace elvo
