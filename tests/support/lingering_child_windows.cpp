#include "support/lingering_child.h"

#include <windows.h>

#include <fstream>

#include "support/fake_program.h"

namespace elvo::test {

// The Windows tests' scripts are the test program's.
std::string leave_lingering_child(const std::filesystem::path& pid_file) { return linger_command(pid_file); }

std::string leave_late_writer(const std::filesystem::path& pid_file, unsigned ms, const std::string& line) {
  return late_line_command(pid_file, ms, line);
}

std::string note_own_pid(const std::filesystem::path& pid_file) { return note_pid_command(pid_file); }

void wait_until_ended(const std::filesystem::path& pid_file) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    DWORD pid = 0;
    std::ifstream(pid_file) >> pid;
    if (pid != 0) {
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
      if (process == nullptr) return;
      WaitForSingleObject(process, 60000);
      CloseHandle(process);
      return;
    }
    Sleep(10);
  }
}

namespace {

// Under Wine a process may still hold its working folder for a moment after it counts as ended, and a
// folder removed then is "in use": this waits until no process of that id can be opened.
void wait_until_unopenable(DWORD pid) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    HANDLE still = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (still == nullptr) return;
    CloseHandle(still);
    Sleep(25);
  }
}

}  // namespace

void wait_until_gone(const std::filesystem::path& pid_file) {
  wait_until_ended(pid_file);
  DWORD pid = 0;
  std::ifstream(pid_file) >> pid;
  if (pid != 0) wait_until_unopenable(pid);
}

// The leftovers of the test program note their own id once they run, so a leftover is never ended
// while it is still starting: under Wine 8 the console host of a process ended then stays, holding the
// test's standard error, and ctest waits for that until its time-out.
void end_lingering_child(const std::filesystem::path& pid_file) {
  DWORD pid = 0;
  for (int attempt = 0; attempt < 6000 && pid == 0; ++attempt) {
    std::ifstream(pid_file) >> pid;
    if (pid == 0) Sleep(10);
  }
  if (pid == 0) return;
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
  wait_until_unopenable(pid);
}

}  // namespace elvo::test
