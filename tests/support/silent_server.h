// A TCP server on 127.0.0.1 that accepts connections and never sends or reads a byte.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace elvo::test {

class SilentServer {
 public:
  // Starts listening at once on a free port.
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;       // "https://127.0.0.1:PORT"
  std::string localhost_url() const;  // "https://localhost:PORT"
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  void run();

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> clients_;
  std::thread thread_;
};

}  // namespace elvo::test
