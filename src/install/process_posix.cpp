#include "install/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "install/environment.h"

namespace elvo {
namespace {

// An owned descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Keeps a descriptor off 0, 1 and 2, so that dup2 onto the child's standard streams never meets
// itself (which would leave close-on-exec set). Only matters when the launcher started without them.
[[nodiscard]] Result<Fd> above_standard_streams(Fd fd) {
  if (fd.get() > 2) return fd;
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(os_error(errno));
  return Fd(moved);
}

struct Pipe {
  Fd read;
  Fd write;
};

[[nodiscard]] Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  Fd read(fds[0]);
  Fd write(fds[1]);
  auto safe_read = above_standard_streams(std::move(read));
  if (!safe_read) return fail(safe_read.error());
  auto safe_write = above_standard_streams(std::move(write));
  if (!safe_write) return fail(safe_write.error());
  return Pipe{std::move(*safe_read), std::move(*safe_write)};
}

// Everything the child needs, built before the start so that nothing allocates afterwards.
struct Prepared {
  std::string path;
  std::vector<std::string> arg_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  std::string working_dir;
};

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The launcher's environment with the command's variables laid over it (a later setting wins).
std::vector<std::string> child_environment(const ProcessCommand& command) {
  std::vector<std::string> result;
  auto overridden = [&](std::string_view name) {
    for (const auto& [key, value] : command.env_set)
      if (key == name) return true;
    return false;
  };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!overridden(variable_name(*entry))) result.emplace_back(*entry);
  }
  for (std::size_t i = 0; i < command.env_set.size(); ++i) {
    const auto& [key, value] = command.env_set[i];
    bool set_again_later = false;
    for (std::size_t j = i + 1; j < command.env_set.size(); ++j)
      if (command.env_set[j].first == key) set_again_later = true;
    if (!set_again_later) result.push_back(key + "=" + value);
  }
  return result;
}

// The PATH the child will see: its own setting when the command sets one, else the launcher's.
std::string child_search_path(const ProcessCommand& command) {
  for (auto it = command.env_set.rbegin(); it != command.env_set.rend(); ++it)
    if (it->first == "PATH") return it->second;
  const char* inherited = std::getenv("PATH");
  return inherited != nullptr ? inherited : "";
}

[[nodiscard]] Result<Prepared> prepare(const ProcessCommand& command) {
  Prepared prepared;
  std::filesystem::path program(command.program);
  if (command.program.find('/') == std::string::npos) {
    auto found = find_program(command.program, child_search_path(command));
    if (!found) return fail(PROGRAM_NOT_FOUND_TEXT);
    program = *found;
  }
  // Absolute, so that the child's own working folder cannot change which file runs.
  std::error_code error;
  auto absolute = std::filesystem::absolute(program, error);
  prepared.path = error ? program.string() : absolute.string();
  prepared.arg_storage.push_back(command.program);
  prepared.arg_storage.insert(prepared.arg_storage.end(), command.args.begin(), command.args.end());
  for (auto& arg : prepared.arg_storage) prepared.argv.push_back(arg.data());
  prepared.argv.push_back(nullptr);
  prepared.env_storage = child_environment(command);
  for (auto& entry : prepared.env_storage) prepared.envp.push_back(entry.data());
  prepared.envp.push_back(nullptr);
  if (command.working_dir) prepared.working_dir = command.working_dir->string();
  return prepared;
}

// Starts the prepared child; `out`/`err` of -1 leave that stream inherited.
[[nodiscard]] Result<pid_t> spawn(const Prepared& prepared, bool stdin_null, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(os_error(rc));
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(os_error(rc));
  }
  int rc = 0;
  if (rc == 0 && stdin_null) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && out >= 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (rc == 0 && err >= 0) rc = posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (rc == 0 && !prepared.working_dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions, prepared.working_dir.c_str());
  // The child starts with no blocked signals and SIGPIPE at its default, whatever the launcher set.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawn(&pid, prepared.path.c_str(), &actions, &attributes, prepared.argv.data(),
                     prepared.envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error(rc));
  return pid;
}

ExitStatus status_from_wait(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus{0, WTERMSIG(raw)};
  return ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(raw)), 0};
}

[[nodiscard]] Result<ExitStatus> wait_pid(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return status_from_wait(raw);
}

ssize_t read_retrying(int fd, void* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

using Clock = std::chrono::steady_clock;

// Where the kernel offers no process descriptor, the exit is looked for this often.
constexpr int EXIT_CHECK_MS = 50;

// True once `pid` has ended; it stays a zombie for the later wait.
bool ended_unreaped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A descriptor that becomes readable when `pid` ends (-1 where the kernel has none). Called through
// syscall: this glibc's <sys/pidfd.h> does not declare the function for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Notes the started child's exit without reaping it, and from then on the moment its output stops
// being waited for.
class ExitWatch {
 public:
  ExitWatch(pid_t pid, std::chrono::milliseconds grace) : pid_(pid), pidfd_(open_pidfd(pid)), grace_(grace) {}

  // The descriptor to poll beside the pipes; -1 (ignored by poll) once the exit is known.
  int fd() const { return exited_ ? -1 : pidfd_.get(); }
  // How long the next poll may wait, in milliseconds (-1: until something happens).
  int poll_timeout() const {
    if (exited_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(stop_at_ - Clock::now()).count();
      return static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    return pidfd_.open() ? -1 : EXIT_CHECK_MS;
  }
  // Called after each poll with what it reported for fd().
  void polled(short revents) {
    if (exited_ || !(pidfd_.open() ? revents != 0 : ended_unreaped(pid_))) return;
    exited_ = true;
    stop_at_ = Clock::now() + grace_;
  }
  bool grace_over() const { return exited_ && Clock::now() >= stop_at_; }

 private:
  pid_t pid_;
  Fd pidfd_;
  std::chrono::milliseconds grace_;
  bool exited_ = false;
  Clock::time_point stop_at_{};
};

// What the pipe holds now: at the end of the grace, everything the child itself wrote is in there.
std::size_t bytes_waiting(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

// Reads exactly what the pipe holds now, then gives it up; a read failure is returned.
std::optional<Error> read_what_waits(Fd& pipe, std::string& into) {
  std::array<char, 65536> buffer;
  for (std::size_t left = bytes_waiting(pipe.get()); left > 0;) {
    const ssize_t n = read_retrying(pipe.get(), buffer.data(), std::min(left, buffer.size()));
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    into.append(buffer.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::size_t>(n);
  }
  pipe.close();
  return std::nullopt;
}

// Drains both pipes at once until each reports its end, or until the grace after the child's exit is
// over; the first read failure is kept.
std::optional<Error> drain(Fd& out_pipe, Fd& err_pipe, ExitWatch& watch, std::string& out, std::string& err) {
  std::optional<Error> failure;
  std::array<char, 65536> buffer;
  while (out_pipe.open() || err_pipe.open()) {
    if (watch.grace_over()) {
      for (auto [pipe, into] : {std::pair{&out_pipe, &out}, std::pair{&err_pipe, &err}}) {
        if (!pipe->open()) continue;
        std::optional<Error> read_failure = read_what_waits(*pipe, *into);
        if (read_failure && !failure) failure = read_failure;
      }
      break;
    }
    std::array<pollfd, 3> polled{
        {{out_pipe.get(), POLLIN, 0}, {err_pipe.get(), POLLIN, 0}, {watch.fd(), POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), watch.poll_timeout()) < 0) {
      if (errno == EINTR) continue;
      failure = os_error(errno);
      break;
    }
    watch.polled(polled[2].revents);
    std::array<std::pair<Fd*, std::string*>, 2> streams{{{&out_pipe, &out}, {&err_pipe, &err}}};
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = read_retrying(polled[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        streams[i].second->append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && !failure) failure = os_error(errno);
      streams[i].first->close();
    }
  }
  return failure;
}

// The grandchild's way out when it cannot become the program: its errno goes back through the pipe.
[[noreturn]] void report_and_exit(int error_fd) {
  const int code = errno;
  while (::write(error_fd, &code, sizeof code) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Runs in the forked grandchild: only async-signal-safe calls from here to execve.
[[noreturn]] void become_program(const Prepared& prepared, bool stdin_null, int error_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, nullptr);
  if (stdin_null) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0) report_and_exit(error_fd);
    if (null_fd != 0) {
      if (dup2(null_fd, 0) < 0) report_and_exit(error_fd);
      ::close(null_fd);
    }
  }
  if (!prepared.working_dir.empty() && chdir(prepared.working_dir.c_str()) != 0) report_and_exit(error_fd);
  execve(prepared.path.c_str(), prepared.argv.data(), prepared.envp.data());
  report_and_exit(error_fd);
}

}  // namespace

struct OutputPipe {
  Fd read;
  Fd write;
  Fd write_duplicate;
};

void PipeDeleter::operator()(OutputPipe* pipe) const { delete pipe; }

struct PipedChild {
  pid_t pid = -1;
  Fd read;
  std::optional<ExitStatus> status;
  ExitWatch watch;
  // Set when the grace is over: what the pipe held then and has not been read yet.
  std::optional<std::size_t> left_after_grace;
};

void ChildDeleter::operator()(PipedChild* child) const {
  if (child->pid > 0 && !child->status) {
    child->read.close();
    ignore_failure(wait_pid(child->pid));  // only reaps: nobody asks for the status any more
  }
  delete child;
}

std::optional<std::filesystem::path> find_program(const std::string& program, const std::string& search_path) {
  for (const auto& entry : split_search_path(search_path)) {
    if (entry.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / program;
    struct stat info {};
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) != 0) continue;
    return candidate;
  }
  return std::nullopt;
}

Result<CollectedOutput> run_and_collect(const ProcessCommand& command) {
  auto prepared = prepare(command);
  if (!prepared) return fail(prepared.error());
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  auto pid = spawn(*prepared, command.stdin_null, out_pipe->write.get(), err_pipe->write.get());
  // Our copies of the write ends must go, or the reads below would never see the end.
  out_pipe->write.close();
  err_pipe->write.close();
  if (!pid) return fail(pid.error());

  CollectedOutput collected;
  ExitWatch watch(*pid, command.output_grace);
  std::optional<Error> read_failure = drain(out_pipe->read, err_pipe->read, watch, collected.out, collected.err);
  out_pipe->read.close();
  err_pipe->read.close();
  auto status = wait_pid(*pid);
  if (!status) return fail(status.error());
  if (read_failure) return fail(*read_failure);
  collected.status = *status;
  return collected;
}

Result<void> start_detached(const ProcessCommand& command) {
  auto prepared = prepare(command);
  if (!prepared) return fail(prepared.error());
  auto error_pipe = make_pipe();
  if (!error_pipe) return fail(error_pipe.error());

  // Double fork: the middle process ends at once, so the program is adopted by init and never
  // becomes our zombie. _Fork skips atfork handlers, which must not run in a copy of a threaded process.
  const pid_t middle = _Fork();
  if (middle < 0) return fail(os_error(errno));
  if (middle == 0) {
    const pid_t program = _Fork();
    if (program < 0) report_and_exit(error_pipe->write.get());
    if (program > 0) _exit(0);
    become_program(*prepared, command.stdin_null, error_pipe->write.get());
  }
  error_pipe->write.close();
  ignore_failure(wait_pid(middle));  // only reaps: the middle child exits at once, the pipe tells the outcome

  // The pipe closes on a successful execve (close-on-exec); otherwise it carries the errno.
  int code = 0;
  std::size_t received = 0;
  auto* bytes = reinterpret_cast<char*>(&code);
  while (received < sizeof code) {
    const ssize_t n = read_retrying(error_pipe->read.get(), bytes + received, sizeof code - received);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  if (received == 0) return {};
  if (received < sizeof code || code == 0) return fail(os_error(EIO));
  return fail(os_error(code));
}

Result<OutputPipeHandle> make_output_pipe() {
  auto pipe = make_pipe();
  if (!pipe) return fail(pipe.error());
  const int duplicate = fcntl(pipe->write.get(), F_DUPFD_CLOEXEC, 3);
  if (duplicate < 0) return fail(os_error(errno));
  return OutputPipeHandle(new OutputPipe{std::move(pipe->read), std::move(pipe->write), Fd(duplicate)});
}

Result<PipedChildHandle> start_piped(const ProcessCommand& command, OutputPipeHandle pipe) {
  auto prepared = prepare(command);
  Result<pid_t> pid = prepared ? spawn(*prepared, command.stdin_null, pipe->write.get(), pipe->write_duplicate.get())
                               : Result<pid_t>(fail(prepared.error()));
  // Only the child may hold the write ends now, so the pipe ends when it (and its heirs) are done.
  pipe->write.close();
  pipe->write_duplicate.close();
  if (!pid) return fail(pid.error());
  return PipedChildHandle(new PipedChild{*pid, std::move(pipe->read), std::nullopt, ExitWatch(*pid, command.output_grace),
                                          std::nullopt});
}

Result<std::size_t> read_output(PipedChild& child, std::span<char> buffer) {
  if (!child.read.open()) return 0;
  for (;;) {
    if (!child.left_after_grace && child.watch.grace_over()) child.left_after_grace = bytes_waiting(child.read.get());
    if (child.left_after_grace) {
      std::size_t& left = *child.left_after_grace;
      if (left == 0) return 0;
      const ssize_t n = read_retrying(child.read.get(), buffer.data(), std::min(left, buffer.size()));
      if (n < 0) return fail(os_error(errno));
      left = n == 0 ? 0 : left - static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    std::array<pollfd, 2> polled{{{child.read.get(), POLLIN, 0}, {child.watch.fd(), POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), child.watch.poll_timeout()) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    child.watch.polled(polled[1].revents);
    if (polled[0].revents == 0) continue;
    const ssize_t n = read_retrying(child.read.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(os_error(errno));
    return static_cast<std::size_t>(n);
  }
}

Result<ExitStatus> wait_for_exit(PipedChild& child) {
  child.read.close();
  if (child.status) return *child.status;
  auto status = wait_pid(child.pid);
  if (!status) return fail(status.error());
  child.status = *status;
  return *status;
}

}  // namespace elvo
