/*
 * Writes the shell lines that leave a background process behind, and later waits for that process
 * or kills it from the test. The two sides meet only in the pid file: the script notes an id
 * there, and the test polls every 5 ms, because the file may still be missing or empty.
 */
#include "support/lingering_child.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace elvo::test {

std::string leave_lingering_child(const std::filesystem::path& pid_file) {
  return "/bin/sleep 100000 &\necho $! > '" + pid_file.string() + "'\n";
}

std::string leave_late_writer(const std::filesystem::path& pid_file, unsigned ms, const std::string& line) {
  // Adding 1000 and cutting the first digit keeps the fraction's leading zeros: 1050 ms gives "1"
  // and "1050" cut to "050", so 1.050 seconds.
  const std::string seconds = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1);
  // The exec turns the subshell itself into the long sleep, so the id taken from $! stays the one
  // to kill.
  return "( /bin/sleep " + seconds + "; echo '" + line + "'; : > '" + pid_file.string() +
         ".went-on'; exec /bin/sleep 100000 ) &\necho $! > '" + pid_file.string() + "'\n";
}

std::string note_own_pid(const std::filesystem::path& pid_file) {
  return "echo $$ > '" + pid_file.string() + "'\n";
}

void wait_until_ended(const std::filesystem::path& pid_file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    if (pid > 0) {
      // The state follows the name in parentheses; Z is a process that has ended but not been reaped.
      std::string stat;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
      const auto close = stat.rfind(')');
      // A stat file that cannot be read leaves the text empty and counts as ended. The last ')' is
      // the one sought because the name may hold others.
      if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void wait_until_gone(const std::filesystem::path& pid_file) { wait_until_ended(pid_file); }

void end_lingering_child(const std::filesystem::path& pid_file) {
  pid_t pid = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (pid <= 0 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(pid_file) >> pid;
    if (pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (pid > 0) kill(pid, SIGKILL);
}

}  // namespace elvo::test
