/*
 * Accepts connections on a thread of its own and holds them open, untouched, until the destructor
 * stops it through a pipe. The thread sleeps in poll on both the listening socket and the pipe's
 * read end.
 */
#include "support/silent_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/local_socket.h"

namespace elvo::test {

SilentServer::SilentServer() {
  auto listener = listen_local();
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("silent server: pipe failed");
  thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
  // This byte ends the endless poll in run. The join must come before the closing, or the thread
  // could still use a closed descriptor.
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  thread_.join();
  std::lock_guard lock(mutex_);
  for (int& fd : clients_) close_socket(fd);
  close_socket(listen_fd_);
  close_socket(wake_[0]);
  close_socket(wake_[1]);
}

std::string SilentServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string SilentServer::localhost_url() const { return "https://localhost:" + std::to_string(port_); }

void SilentServer::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listening socket, so waiting connections cannot put off the stop.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      clients_.push_back(client);
      // Raised after the client is stored, so a counted connection is already in the list that the
      // destructor closes.
      ++accepted_;
    }
  }
}

}  // namespace elvo::test
