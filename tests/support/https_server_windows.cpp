// Under Wine the test server speaks plain HTTP inside the test process (a small HTTP/1.1 server of its
// own: Debian's cpp-httplib is a Linux library, not a header), and the native TLS relay that
// scripts/windows-tests.sh starts (tests/windows/tls_relay.cpp, announced in ELVO_TLS_RELAY_PORT) puts
// TLS in front of it with the relay's localhost certificate; Schannel checks it against the relay's CA.
#include "support/https_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "install/detached_thread.h"
#include "support/https_routes.h"
#include "support/no_proxy_env.h"

namespace elvo::test {
namespace {

// A test that talks to this server must never be steered through the machine's own proxy, so the
// proxy variables go before any test runs; proxy tests set their own.
[[maybe_unused]] const bool proxy_variables_cleared = [] {
  for (const char* name : PROXY_VARIABLES) {
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
  }
  return true;
}();

// The relay's control connection: register `plain_port`, learn the TLS port and the CA to trust.
struct Registration {
  SOCKET control = INVALID_SOCKET;
  int tls_port = 0;
  std::string ca_pem;
};

Registration register_with_relay(int plain_port) {
  const char* relay_port = std::getenv("ELVO_TLS_RELAY_PORT");
  if (relay_port == nullptr) throw std::runtime_error("test server: no TLS relay (run through scripts/windows-tests.sh)");
  SOCKET control = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(std::atoi(relay_port)));
  if (connect(control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(control);
    throw std::runtime_error("test server: cannot reach the TLS relay");
  }
  const std::string line = std::to_string(plain_port) + "\n";
  send(control, line.data(), static_cast<int>(line.size()), 0);
  std::string answer;
  char buffer[4096];
  for (int n; (n = recv(control, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  const std::size_t end = answer.find('\n');
  if (end == std::string::npos) throw std::runtime_error("test server: the TLS relay did not answer");
  return Registration{control, std::atoi(answer.substr(0, end).c_str()), answer.substr(end + 1)};
}

}  // namespace

struct HttpsServer::Impl {
  std::string ca_pem;
  SOCKET listener = INVALID_SOCKET;
  std::thread thread;
  int port = 0;  // the relay's TLS port
  SOCKET control = INVALID_SOCKET;
  std::atomic<bool> stopping{false};
  std::atomic<int> open_connections{0};

  RouteTable* routes = nullptr;  // the server's, which outlives this

  void accept_loop();
  void serve(SOCKET client);
  Reply answer(const SeenRequest& request);
};

namespace {

bool send_all(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = ::send(socket, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// The request line and headers, up to the blank line; nullopt when the client went away first.
std::optional<SeenRequest> read_request(SOCKET client) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(client, &c, 1, 0) != 1 || head.size() > 65536) return std::nullopt;
    head += c;
  }
  SeenRequest request;
  const std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t first = line.find(' '), second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  request.path = line.substr(first + 1, second - first - 1);
  if (const std::size_t query = request.path.find('?'); query != std::string::npos) request.path.resize(query);
  for (std::size_t at = line_end + 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    if (end == at || end == std::string::npos) break;
    const std::string header = head.substr(at, end - at);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::size_t value = colon + 1;
      while (value < header.size() && header[value] == ' ') ++value;
      request.headers.emplace_back(header.substr(0, colon), header.substr(value));
    }
    at = end + 2;
  }
  return request;
}

}  // namespace

Reply HttpsServer::Impl::answer(const SeenRequest& request) {
  const Handler handler = routes->record(request);
  if (!handler) return Reply{404, {{"Content-Type", "text/plain"}}, "not found", {}, {}};
  return handler(request);
}

void HttpsServer::Impl::serve(SOCKET client) {
  if (auto request = read_request(client)) {
    Reply reply = answer(*request);
    const std::string type = take_content_type(reply.headers);
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    head += "Content-Type: " + type + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (!reply.stream) {
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      send_all(client, head) && send_all(client, reply.body);
    } else if (reply.length) {
      // Ending the stream before the announced length cuts the connection, as a broken server would.
      head += "Content-Length: " + std::to_string(*reply.length) + "\r\n\r\n";
      bool ok = send_all(client, head);
      while (ok && !stopping) {
        auto chunk = reply.stream();
        if (!chunk) break;
        ok = send_all(client, *chunk);
      }
    } else {
      head += "Transfer-Encoding: chunked\r\n\r\n";
      bool ok = send_all(client, head);
      while (ok && !stopping) {
        auto chunk = reply.stream();
        if (!chunk) {
          send_all(client, "0\r\n\r\n");
          break;
        }
        if (chunk->empty()) continue;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk->size());
        ok = send_all(client, size) && send_all(client, *chunk) && send_all(client, "\r\n");
      }
    }
  }
  ::shutdown(client, SD_SEND);
  closesocket(client);
  --open_connections;
}

void HttpsServer::Impl::accept_loop() {
  for (;;) {
    const SOCKET client = ::accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;  // closed by stop()
    if (stopping) {
      closesocket(client);
      return;
    }
    ++open_connections;
    start_detached_thread([this, client] { serve(client); });
  }
}

HttpsServer::HttpsServer() : routes_(std::make_unique<RouteTable>()), impl_(std::make_unique<Impl>()) {
  impl_->routes = routes_.get();
}

// The relay holds the one certificate there is; serving another is a Linux-only test.
HttpsServer::HttpsServer(TestCertificate, std::string)
    : routes_(std::make_unique<RouteTable>()), impl_(std::make_unique<Impl>()) {
  throw std::runtime_error("test server: custom certificates are served on Linux only");
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::start() {
  if (impl_->listener != INVALID_SOCKET) return;
  static const bool winsock_started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!winsock_started) throw std::runtime_error("test server: no Winsock");
  impl_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listener, 64) != 0 || getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("test server: cannot bind 127.0.0.1");
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
  Registration registration = register_with_relay(ntohs(address.sin_port));
  impl_->control = registration.control;
  impl_->port = registration.tls_port;
  impl_->ca_pem = std::move(registration.ca_pem);
}

void HttpsServer::stop() {
  if (!impl_ || impl_->listener == INVALID_SOCKET) return;
  impl_->stopping = true;
  closesocket(std::exchange(impl_->listener, INVALID_SOCKET));
  if (impl_->thread.joinable()) impl_->thread.join();
  // Connections still streaming see `stopping` and end; wait for them, briefly.
  for (int i = 0; i < 500 && impl_->open_connections > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (impl_->control != INVALID_SOCKET) closesocket(std::exchange(impl_->control, INVALID_SOCKET));
}

int HttpsServer::port() const { return impl_->port; }
// Schannel checks the certificate only against a DNS name, so both name localhost here.
std::string HttpsServer::base_url() const { return "https://localhost:" + std::to_string(impl_->port); }
std::string HttpsServer::localhost_url() const { return "https://localhost:" + std::to_string(impl_->port); }
const std::string& HttpsServer::ca_pem() const { return impl_->ca_pem; }

Endpoints HttpsServer::endpoints() const {
  Endpoints endpoints;
  endpoints.api_base = base_url();
  endpoints.archive_base = base_url();
  endpoints.ca_pem = impl_->ca_pem;
  return endpoints;
}

}  // namespace elvo::test
