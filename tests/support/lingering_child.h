// A background process that a child leaves behind, still holding the child's output pipes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace elvo::test {

// The script lines (shell on POSIX, test-child commands on Windows, one a line) that start a process
// sleeping for days on the script's own output and error, and note its process id in `pid_file`.
std::string leave_lingering_child(const std::filesystem::path& pid_file);

// The script lines that leave a process on the script's output and error that writes `line` and a line
// end `ms` milliseconds later, then notes in `pid_file` + ".went-on" that it went on, and sleeps for
// days; its id noted in `pid_file`. `line` holds no quote or backslash.
std::string leave_late_writer(const std::filesystem::path& pid_file, unsigned ms, const std::string& line);

// The script line that notes the script's own process id in `pid_file`.
std::string note_own_pid(const std::filesystem::path& pid_file);

// Waits (up to a minute) until the process noted in `pid_file` has ended; it stays unreaped.
void wait_until_ended(const std::filesystem::path& pid_file);

// Waits (up to a minute) until the process noted in `pid_file` has ended and, on Windows, until no handle
// keeps it open any more: only then is its working folder free to be removed there.
void wait_until_gone(const std::filesystem::path& pid_file);

// Ends the process noted in `pid_file`, waiting (up to a minute) until one is noted there; nothing when
// none ever is.
void end_lingering_child(const std::filesystem::path& pid_file);

// Runs `work` on a thread of its own. When it has not returned within `limit`, the lingering child of
// `pid_file` is ended so that `work` can return, and the answer is false.
bool finishes_within(std::chrono::seconds limit, const std::filesystem::path& pid_file,
                     const std::function<void()>& work);

}  // namespace elvo::test
