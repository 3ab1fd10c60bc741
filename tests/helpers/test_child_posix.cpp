/*
 * Carries out the test program's requests with Linux system calls and the standard library. Output
 * goes straight to the descriptors, so no text waits in a buffer when the process leaves abruptly.
 * A started copy is the running binary executed again, with its output joining that of its parent.
 * A lock lives on an open descriptor and lasts until the process ends.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test_child.h"

namespace test_child {
namespace {

// One write may take only part: if 4096 of 10000 bytes go out, the loop offers the other 5904. An
// interrupted call is repeated; any other failure ends the output without a report.
void write_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string own_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string script_for(const std::string& program) {
  return std::filesystem::path(program).replace_extension(".script").string();
}

std::string game_file_name() { return "elvo-linux-x86_64"; }

void write_out(std::string_view bytes) { write_to(STDOUT_FILENO, bytes); }
void write_err(std::string_view bytes) { write_to(STDERR_FILENO, bytes); }
// Runs no destructors or exit handlers. The parent sees only the low eight bits, so 256 arrives as
// 0.
void exit_with(unsigned long code) { std::_Exit(static_cast<int>(code)); }
void sleep_ms(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string current_dir() { return std::filesystem::current_path().string(); }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

std::size_t stdin_bytes() {
  std::size_t total = 0;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return total;
    total += static_cast<std::size_t>(got);
  }
}

std::optional<unsigned long> start_copy(const std::vector<std::string>& commands) {
  std::string own = own_path();
  std::string args_switch = "--args";
  // argv points into own, args_switch and these copies, so all three must stay alive and unchanged
  // until the exec.
  std::vector<std::string> texts = commands;
  std::vector<char*> argv{own.data(), args_switch.data()};
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Only a failed fork gives nullopt. A failed exec shows up later, as exit code 127 of a process
  // whose id was already returned.
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::execv(own.c_str(), argv.data());
    ::_exit(127);
  }
  return static_cast<unsigned long>(pid);
}

bool try_lock(const std::string& path) {
  // The descriptor stays open on success, since closing it would drop the lock. O_CLOEXEC keeps a
  // started copy from holding the lock after its parent has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    write_out("error " + std::to_string(errno) + "\n");
  } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    write_out("locked\n");
    return true;
  } else {
    write_out(errno == EWOULDBLOCK ? "busy\n" : "error " + std::to_string(errno) + "\n");
  }
  return false;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
void make_dir(const std::string& path) { std::filesystem::create_directory(path); }
bool copy_self_to(const std::string& target) {
  std::error_code error;
  return std::filesystem::copy_file(own_path(), target, std::filesystem::copy_options::overwrite_existing, error);
}
std::ofstream open_out(const std::string& path) { return std::ofstream(path); }
std::ifstream open_in(const std::string& path) { return std::ifstream(path, std::ios::binary); }

}  // namespace test_child
