// A TLS server on 127.0.0.1 that speaks exactly one old protocol version (TLS 1.0 or 1.1), with the
// shared test certificate, and answers any request with a small latest-release body.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace elvo::test {

class LegacyTlsServer {
 public:
  // `version` is OpenSSL's TLS1_VERSION or TLS1_1_VERSION; security level 0 so OpenSSL offers it at all.
  explicit LegacyTlsServer(int version);
  ~LegacyTlsServer();
  LegacyTlsServer(const LegacyTlsServer&) = delete;
  LegacyTlsServer& operator=(const LegacyTlsServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "https://127.0.0.1:PORT"
  // Handshakes that completed, and requests read after one (each then answered).
  int handshakes() const { return handshakes_; }
  int requests() const { return requests_; }

 private:
  void run();
  void serve(int client);

  void* context_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> handshakes_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Connects with an OpenSSL client that allows `version` and returns whether the handshake completed:
// shows the server really offers that version.
bool legacy_handshake_succeeds(int port, int version);

}  // namespace elvo::test
