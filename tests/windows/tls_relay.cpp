// A native Linux helper for the Windows tests under Wine: the test servers inside Wine speak plain
// HTTP (there is no TLS server library for MinGW here), and this relay puts TLS in front of each.
//
//   tls-relay CERT KEY CA PORT_FILE
//
// It listens on a control port on 127.0.0.1 (written into PORT_FILE). A test server connects, sends
// its plain port and a line feed, and gets back "TLSPORT\n" and the CA's PEM; TLS connections to
// TLSPORT are then relayed to the plain port until the control connection closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

SSL_CTX* g_context = nullptr;
std::string g_ca_pem;

int listen_local(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

int connect_local(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One client: TLS on `client`, plain bytes to and from the test server's port.
void relay(int client, int plain_port) {
  SSL* ssl = SSL_new(g_context);
  SSL_set_fd(ssl, client);
  const int plain = SSL_accept(ssl) == 1 ? connect_local(plain_port) : -1;
  if (plain >= 0) {
    char buffer[65536];
    bool open = true;
    while (open) {
      // Bytes OpenSSL has already decrypted wait in its buffer, not on the socket.
      if (SSL_pending(ssl) == 0) {
        pollfd fds[2] = {{client, POLLIN, 0}, {plain, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents != 0) {
          const ssize_t n = recv(plain, buffer, sizeof buffer, 0);
          if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
          continue;
        }
        if (fds[0].revents == 0) continue;
      }
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) {
        open = false;
        shutdown(plain, SHUT_WR);
        // Let the rest of the answer through after the client has finished sending.
        for (ssize_t m; (m = recv(plain, buffer, sizeof buffer, 0)) > 0;)
          if (SSL_write(ssl, buffer, static_cast<int>(m)) <= 0) break;
        break;
      }
      for (int sent = 0; sent < n;) {
        const ssize_t m = send(plain, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (m <= 0) {
          open = false;
          break;
        }
        sent += static_cast<int>(m);
      }
    }
    close(plain);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(client);
}

// One registered test server: its TLS port lives as long as the control connection.
void serve_registration(int control) {
  std::string line;
  char c;
  while (recv(control, &c, 1, 0) == 1 && c != '\n') line += c;
  const int plain_port = std::atoi(line.c_str());
  const int listener = plain_port > 0 ? listen_local(0) : -1;
  if (listener < 0) {
    close(control);
    return;
  }
  const std::string answer = std::to_string(port_of(listener)) + "\n" + g_ca_pem;
  send(control, answer.data(), answer.size(), MSG_NOSIGNAL);
  shutdown(control, SHUT_WR);
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents != 0) {
      char ignored[64];
      if (recv(control, ignored, sizeof ignored, 0) <= 0) break;  // the test server has stopped
    }
    if (fds[0].revents != 0) {
      const int client = accept(listener, nullptr, nullptr);
      if (client >= 0) std::thread(relay, client, plain_port).detach();
    }
  }
  close(listener);
  close(control);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tls-relay CERT KEY CA PORT_FILE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  g_context = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(g_context, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(g_context, argv[2], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  std::ifstream ca(argv[3]);
  std::stringstream ca_text;
  ca_text << ca.rdbuf();
  g_ca_pem = ca_text.str();
  const int control = listen_local(0);
  if (control < 0) return 1;
  std::ofstream(argv[4]) << port_of(control) << "\n";
  for (;;) {
    const int registration = accept(control, nullptr, nullptr);
    if (registration >= 0) std::thread(serve_registration, registration).detach();
  }
}
