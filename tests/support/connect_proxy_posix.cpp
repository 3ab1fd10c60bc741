/*
 * Accepts connections on one thread and gives each client its own thread, which reads the CONNECT
 * request, connects to the local target and copies bytes both ways until either side ends. The
 * descriptors and recorded targets are shared under `mutex_`. Shutdown runs in a fixed order: wake
 * and join the acceptor, shut the sockets down, join the client threads, then close the
 * descriptors.
 */
#include "support/connect_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/local_socket.h"

namespace elvo::test {
namespace {

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void send_text(int fd, const std::string& text) { send_all(fd, text.data(), text.size()); }

// The port of "127.0.0.1:P" or "localhost:P"; 0 for any other target, which is never contacted.
int local_target_port(const std::string& target) {
  auto colon = target.rfind(':');
  if (colon == std::string::npos) return 0;
  std::string host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return 0;
  try {
    // "localhost:8443" gives 8443; an empty or non-numeric port makes stoi throw and becomes 0.
    return std::stoi(target.substr(colon + 1));
  } catch (...) {
    return 0;
  }
}

}  // namespace

ConnectProxy::ConnectProxy() {
  auto listener = listen_local();
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("proxy: pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // Joined first, because the acceptor is what adds to `threads_`; after this the list no longer
  // changes.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes threads blocked in recv or poll. The lock is released before they are joined,
    // since serve() takes it too.
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : threads_) thread.join();
  for (int& fd : sockets_) close_socket(fd);
  close_socket(listen_fd_);
  close_socket(wake_[0]);
  close_socket(wake_[1]);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

void ConnectProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The destructor's byte on the pipe ends the loop, even when a client is waiting as well.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    threads_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  // The descriptors stay open until the destructor, so their numbers are never reused under it.
  struct Hangup {
    int fd;
    // Runs on every return path, so the client sees the end of the connection although its
    // descriptor is still open.
    ~Hangup() { ::shutdown(fd, SHUT_RDWR); }
  } hangup{client};
  std::string head;
  char buffer[16 * 1024];
  // A request head that is still incomplete at 16 KiB is dropped without an answer.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16 * 1024) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  auto end = head.find("\r\n\r\n");
  if (end == std::string::npos) return;
  std::string line = head.substr(0, head.find("\r\n"));
  if (line.rfind("CONNECT ", 0) != 0) {
    send_text(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // "CONNECT " is 8 characters long, so "CONNECT localhost:8443 HTTP/1.1" gives "localhost:8443".
  std::string target = line.substr(8, line.find(' ', 8) - 8);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the target is checked, so refused targets show up in connects() too.
    connects_.push_back(target);
  }
  int port = local_target_port(target);
  int upstream = port > 0 ? connect_local(port) : -1;
  if (upstream < 0) {
    send_text(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sockets_.push_back(upstream);
  }
  send_text(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  std::string early = head.substr(end + 4);  // bytes the client sent after the request head
  bool open = early.empty() || send_all(upstream, early.data(), early.size());
  while (open) {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2 && open; ++i) {
      // A hangup or error also sets revents; recv then returns 0 or less, which closes the tunnel.
      if (!fds[i].revents) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // `1 - i` is the opposite side: what the client sent goes upstream and the reverse.
      open = n > 0 && send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n));
    }
  }
  ::shutdown(upstream, SHUT_RDWR);
}

}  // namespace elvo::test
