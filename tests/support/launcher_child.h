// Launcher processes for the crash and race tests: the helper elvo_launcher_child started with fork and
// exec, optionally under ptrace so a test can stop it at one exact system call and kill it there.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace elvo::test {

class BuildHarness;

struct LauncherRun {
  std::filesystem::path data_dir;
  std::filesystem::path disc;
  std::string tag;
  std::string base_url;            // the test server, for both hosts
  std::filesystem::path ca_file;   // the test CA as PEM
  std::filesystem::path sink_file; // receives every chunk the sink was given
  std::filesystem::path output_file;  // the helper's standard output and error
};

// A run of `tag` on the harness's data directory, disc and server; its files are `work`/`name`.*
// (the CA file is written here).
LauncherRun launcher_run(const BuildHarness& harness, const std::string& tag, const std::filesystem::path& work,
                         const std::string& name);

struct StartOptions {
  int wait_fd = -1;     // the child blocks until this descriptor (inherited) reads its end
  bool traced = false;  // stopped under ptrace before its first instruction; drive it with run_traced_until
};

// Starts the helper; the test fails if it cannot.
pid_t start_launcher_child(const LauncherRun& run, const StartOptions& options = {});

// How a child ended.
struct ChildEnd {
  bool exited = false;  // by exit (code) rather than by a signal
  int code = 0;
  int signal = 0;
};

// Waits for the child (blocking) and reaps it.
ChildEnd wait_child(pid_t pid);

// Sends SIGKILL and reaps the child.
ChildEnd kill_child(pid_t pid);

// One system-call stop of a traced child.
struct SyscallStop {
  bool entering = false;
  long number = -1;
  std::array<unsigned long long, 6> args{};  // at entry
  long long result = 0;                      // at exit
};

// Lets a traced child run system call by system call (signals passed on) until `stop_here` says true,
// leaving it stopped there; false when the child ended first (it is then reaped).
bool run_traced_until(pid_t pid, const std::function<bool(pid_t, const SyscallStop&)>& stop_here);

// A NUL-terminated string from a stopped child's memory.
std::string read_child_string(pid_t pid, unsigned long long address);

// True when this process may trace its children at all (containers may forbid it).
bool tracing_allowed();

}  // namespace elvo::test
