/*
 * Serves TLS pinned to a single protocol version from one background thread, one client at a time.
 * The constructor prepares the context, socket and wake pipe before it starts run(), which polls
 * both descriptors and gives each accepted connection to serve(). The destructor writes to the
 * pipe, joins the thread and only then releases what the thread was using.
 * legacy_handshake_succeeds is the client side, with its context built by the same function.
 */
#include "support/legacy_tls_server.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/local_socket.h"
#include "support/test_certs.h"

namespace elvo::test {

namespace {

SSL_CTX* legacy_context(const SSL_METHOD* method, int version) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) throw std::runtime_error("legacy TLS: no context");
  // Old versions need SHA-1 and old ciphers, which any higher security level forbids.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
  // Equal lower and upper bounds leave just this version to negotiate, so a peer that refuses it
  // fails the handshake.
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  return ctx;
}

}  // namespace

LegacyTlsServer::LegacyTlsServer(int version) {
  SSL_CTX* ctx = legacy_context(TLS_server_method(), version);
  context_ = ctx;
  const TestCertificate& certificate = default_server_certificate();
  BIO* cert_bio = BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  // The certificate goes in first, so OpenSSL can check the key against it. Both calls take their
  // own references, and the frees below accept null.
  const bool loaded = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) throw std::runtime_error("legacy TLS: certificate not usable");

  auto listener = listen_local();
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("legacy TLS: pipe failed");
  // Started last, because run() uses the context, the listening socket and the pipe at once.
  thread_ = std::thread([this] { run(); });
}

LegacyTlsServer::~LegacyTlsServer() {
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // A client being served is finished first; closing the descriptors before the join would pull
  // them from under poll() and accept4().
  thread_.join();
  close_socket(listen_fd_);
  close_socket(wake_[0]);
  close_socket(wake_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string LegacyTlsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void LegacyTlsServer::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so shutdown wins over a client that is waiting.
    if (fds[1].revents) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    close_socket(client);
  }
}

void LegacyTlsServer::serve(int client) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, client);
  // A client that rejects the old version fails here and changes neither count.
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    std::string request;
    char buffer[4096];
    // The blank line may be split between two reads, so the whole text so far is searched.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // The loop also ends when the client leaves early; such a partial request is neither counted
    // nor answered.
    if (request.find("\r\n\r\n") != std::string::npos) {
      ++requests_;
      const std::string body = "{\"tag_name\":\"v9.9.9\"}";
      // The body is 21 bytes long, so the header reads Content-Length: 21.
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  // OpenSSL's error queue belongs to the thread, and leftovers from a failed handshake could
  // confuse calls for the next client.
  ERR_clear_error();
}

bool legacy_handshake_succeeds(int port, int version) {
  SSL_CTX* ctx = legacy_context(TLS_client_method(), version);
  int fd = connect_local(port);
  // Stays false if the connection itself fails, so false alone does not prove that the version was
  // refused.
  bool done = false;
  if (fd >= 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // OpenSSL clients verify no certificate by default, so the test CA is not needed here.
    done = SSL_connect(ssl) == 1;
    if (done) SSL_shutdown(ssl);
    SSL_free(ssl);
    close_socket(fd);
  }
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return done;
}

}  // namespace elvo::test
