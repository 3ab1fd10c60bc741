// xdg-open picks the user's browser on every Linux desktop.
#include "main/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "install/exit_status.h"

extern char** environ;

namespace elvo {
namespace {

// xdg-open normally hands the address over and ends at once; some desktops keep it running as the
// browser itself, so we stop waiting for its verdict after this long.
constexpr auto VERDICT_WAIT = std::chrono::seconds(2);

ExitStatus status_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return {0, WTERMSIG(wait_status)};
  return {static_cast<std::uint32_t>(WEXITSTATUS(wait_status)), 0};
}

}  // namespace

Result<void> open_in_browser(const std::string& url) {
  // The thread that reaps an xdg-open outliving our wait is made before anything starts, so that when
  // none can be made nothing has been opened and the failure is an error like any other.
  std::promise<pid_t> to_reap;
  try {
    std::thread([pid = to_reap.get_future()]() mutable {
      const pid_t child = pid.get();
      int ignored = 0;
      while (child > 0 && waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& failure) {
    return fail(os_error(failure.code().value()));
  }
  pid_t left_running = 0;  // what the reaper waits for: an xdg-open still running, or none (0)
  struct Handover {
    std::promise<pid_t>& promise;
    pid_t& pid;
    ~Handover() { promise.set_value(pid); }
  } handover{to_reap, left_running};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error(rc));

  const auto deadline = std::chrono::steady_clock::now() + VERDICT_WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    int wait_status = 0;
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) {
      const ExitStatus status = status_of(wait_status);
      if (status.success()) return {};
      return fail("xdg-open failed (" + exit_status_text(status) + ")");
    }
    if (done < 0 && errno != EINTR) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running: it is the browser now. The reaper waits for its end, so no zombie is left.
  left_running = pid;
  return {};
}

}  // namespace elvo
