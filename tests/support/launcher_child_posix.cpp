/*
 * Starts the launcher helper as a child process, then waits for it, kills it or steps it through
 * its system calls with ptrace. A traced child stops itself before exec so that
 * start_launcher_child can set the trace options; run_traced_until resumes it from there and
 * leaves it stopped where the callback says so. In that state read_child_string can look into its
 * memory, and kill_child or wait_child ends the run. ptrace ties a child to the thread that traces
 * it, so these calls belong on the thread that started it.
 */
#include "support/launcher_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/build_harness.h"
#include "support/temp_dir.h"

namespace elvo::test {

namespace {

// PTRACE_O_TRACESYSGOOD sets bit 0x80 on system-call stops, which tells them from an ordinary
// SIGTRAP.
constexpr int SYSCALL_TRAP = SIGTRAP | 0x80;

// Stops the traced child has reported but not yet resumed from: one pending signal each.
int resume_signal(int status) {
  const int sig = WSTOPSIG(status);
  // An exec event is a SIGTRAP with its event number above bit 16. Returning 0 resumes the child
  // without delivering anything, so a plain SIGTRAP meant for the child is dropped too.
  if (sig == SYSCALL_TRAP || (status >> 16) != 0 || sig == SIGTRAP) return 0;  // our own stops
  return sig;                                                                   // a real signal: pass it on
}

}  // namespace

LauncherRun launcher_run(const BuildHarness& harness, const std::string& tag, const std::filesystem::path& work,
                         const std::string& name) {
  // The URL is copied with the port it has now, so the harness's server must already be started.
  LauncherRun run{harness.data_dir, harness.disc, tag, harness.server.base_url(), work / (name + ".ca.pem"),
                  work / (name + ".sink"), work / (name + ".out")};
  write_file(run.ca_file, harness.server.ca_pem());
  return run;
}

pid_t start_launcher_child(const LauncherRun& run, const StartOptions& options) {
  std::vector<std::string> args = {ELVO_LAUNCHER_CHILD,    run.data_dir.string(), run.disc.string(),
                                   run.tag,                run.base_url,          run.ca_file.string(),
                                   run.sink_file.string()};
  // Only the number is passed; the descriptor must be free of close-on-exec to still be open in
  // the helper.
  if (options.wait_fd >= 0) args.push_back(std::to_string(options.wait_fd));
  // Built after the last push_back, since growing `args` could move the strings these pointers
  // refer to, and before fork, since the child must not allocate.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The dup2 copies on 1 and 2 do not inherit O_CLOEXEC, so they survive exec while the original
  // descriptor closes.
  const int out = ::open(run.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(out, 0) << std::strerror(errno);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (options.traced) {
      // Code 126 marks a refused trace, 127 a failed exec.
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
      ::raise(SIGSTOP);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0) << std::strerror(errno);
  ::close(out);
  if (options.traced && pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) << "status " << status;
    // EXITKILL takes the child down if the test process dies, and TRACEEXEC reports exec as an
    // event stop instead of a bare SIGTRAP.
    EXPECT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                       PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC),
              0)
        << std::strerror(errno);
  }
  return pid;
}

ChildEnd wait_child(pid_t pid) {
  int status = 0;
  while (true) {
    const pid_t got = ::waitpid(pid, &status, 0);
    if (got < 0 && errno == EINTR) continue;
    EXPECT_EQ(got, pid) << std::strerror(errno);
    // Neither exited nor a signal number: a result no real ending gives.
    if (got != pid) return {};
    if (WIFSTOPPED(status)) {  // a traced child left running: let it go on
      ::ptrace(PTRACE_CONT, pid, nullptr, resume_signal(status));
      continue;
    }
    break;
  }
  if (WIFEXITED(status)) return ChildEnd{true, WEXITSTATUS(status), 0};
  return ChildEnd{false, 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

ChildEnd kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  // If the child had already ended but was not reaped, the kill changes nothing and its own exit
  // is returned.
  return wait_child(pid);
}

bool run_traced_until(pid_t pid, const std::function<bool(pid_t, const SyscallStop&)>& stop_here) {
  // The signal to deliver at the next resume. Zero is right on entry: it swallows the initial
  // SIGSTOP, and a system-call stop from an earlier call has none to pass on.
  int pending = 0;
  while (true) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pending) != 0) {
      ADD_FAILURE() << "ptrace: " << std::strerror(errno);
      return false;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return false;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) return false;
    pending = resume_signal(status);
    if (WSTOPSIG(status) != SYSCALL_TRAP) continue;

    __ptrace_syscall_info info{};
    // Entry and exit stops have the same wait status, so the kernel is asked which one this is.
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    SyscallStop stop;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      stop.entering = true;
      stop.number = static_cast<long>(info.entry.nr);
      for (int i = 0; i < 6; ++i) stop.args[i] = info.entry.args[i];
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      // At exit `number` stays -1 and `args` zero, so a callback that needs them must remember
      // them from the entry. A failed call gives a negative errno, such as -2 for ENOENT.
      stop.result = info.exit.rval;
    } else {
      continue;
    }
    // At an entry stop the call has not run yet, so killing the child here means it never takes
    // effect.
    if (stop_here(pid, stop)) return true;
  }
}

std::string read_child_string(pid_t pid, unsigned long long address) {
  std::string text;
  for (int words = 0; words < 1024; ++words) {
    // PEEKDATA returns the word itself, so -1 can be real data and only errno shows a failure.
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + words * sizeof(long)), nullptr);
    // Unreadable memory ends the string early with what was read so far, as does the limit of 1024
    // words.
    if (errno != 0) break;
    char bytes[sizeof(long)];
    std::memcpy(bytes, &word, sizeof word);
    for (char byte : bytes) {
      if (byte == '\0') return text;
      text.push_back(byte);
    }
  }
  return text;
}

bool tracing_allowed() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(42);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child refused by ptrace has exited with 42 and was reaped by the wait above, so nothing is
  // left behind.
  if (!WIFSTOPPED(status)) return false;
  const bool allowed = ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL) == 0 &&
                       ::ptrace(PTRACE_CONT, pid, nullptr, 0) == 0;
  // A child still stopped would make the next waitpid block for good.
  if (!allowed) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return allowed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace elvo::test
