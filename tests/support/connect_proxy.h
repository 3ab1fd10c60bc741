// A tiny HTTP proxy on 127.0.0.1 that only tunnels CONNECT requests, and only to 127.0.0.1/localhost.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace elvo::test {

class ConnectProxy {
 public:
  // Starts listening at once on a free port.
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"
  // The targets ("host:port") of the CONNECT requests seen so far, in order.
  std::vector<std::string> connects() const;

 private:
  void accept_loop();
  void serve(int client);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> connects_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace elvo::test
