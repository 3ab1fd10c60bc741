#include "support/https_server.h"

#include <httplib.h>

#include <openssl/pem.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/https_routes.h"
#include "support/no_proxy_env.h"

namespace elvo::test {
namespace {

// A test that talks to this server must never be steered through the machine's own proxy, so the
// proxy variables go before any test runs; proxy tests set their own.
[[maybe_unused]] const bool proxy_variables_cleared = [] {
  for (const char* name : PROXY_VARIABLES) ::unsetenv(name);
  return true;
}();

// Pseudo-headers cpp-httplib adds to each request; they were never sent by the client.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

struct HttpsServer::Impl {
  TestCertificate certificate;
  // Only handed to clients through ca_pem() and endpoints(); the server itself loads just
  // `certificate`.
  std::string ca_pem;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  // Written by the thread that calls stop() and read by streaming callbacks on the server's
  // threads, hence atomic.
  std::atomic<bool> stopping{false};

  RouteTable* routes = nullptr;  // the server's, which outlives this

  void handle(const httplib::Request& req, httplib::Response& res);
  void send(Reply reply, httplib::Response& res);
};

void HttpsServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  SeenRequest request{req.path, {}};
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) request.headers.emplace_back(name, value);
  }
  // An empty handler means there is no such route; the request is recorded by then, so
  // request_count() covers 404s too.
  const Handler handler = routes->record(request);
  if (!handler) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  send(handler(request), res);
}

void HttpsServer::Impl::send(Reply reply, httplib::Response& res) {
  res.status = reply.status;
  std::string type = take_content_type(reply.headers);
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.stream) {
    res.set_content(reply.body, type);
    return;
  }
  // httplib keeps the callbacks as copyable functions and runs them after send() has returned, so
  // they share ownership of this state instead of referring to locals.
  auto source = std::make_shared<ChunkSource>(std::move(reply.stream));
  auto pending = std::make_shared<std::string>();
  if (reply.length) {
    // httplib calls this until the announced length is written, passing the bytes still wanted.
    // With 10 announced and two chunks of 6, the calls write 6 and then min(4, 6) = 4; the last 2
    // bytes stay in `pending` and are never sent.
    res.set_content_provider(*reply.length, type,
                             [this, source, pending](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               if (stopping) return false;
                               if (pending->empty()) {
                                 auto chunk = (*source)();
                                 if (!chunk) return false;  // shorter than announced: cut the connection
                                 *pending = std::move(*chunk);
                               }
                               std::size_t n = std::min(length, pending->size());
                               bool ok = sink.write(pending->data(), n);
                               pending->erase(0, n);
                               return ok;
                             });
    return;
  }
  res.set_chunked_content_provider(type, [this, source](std::size_t, httplib::DataSink& sink) {
    if (stopping) return false;
    auto chunk = (*source)();
    // Without an announced length the end of the source is the normal finish: done() writes the
    // closing chunk, while returning false would break the connection off.
    if (!chunk) {
      sink.done();
      return true;
    }
    // An empty chunk is passed over, because a zero-size chunk marks the end of a chunked body.
    return chunk->empty() || sink.write(chunk->data(), chunk->size());
  });
}

HttpsServer::HttpsServer() : HttpsServer(default_server_certificate(), default_test_ca().cert_pem) {}

HttpsServer::HttpsServer(TestCertificate certificate, std::string ca_pem)
    : routes_(std::make_unique<RouteTable>()), impl_(std::make_unique<Impl>()) {
  impl_->routes = routes_.get();
  impl_->certificate = std::move(certificate);
  impl_->ca_pem = std::move(ca_pem);
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::start() {
  // `server` doubles as the started flag: a second call does nothing until stop() has reset it.
  if (impl_->server) return;
  auto& pem = impl_->certificate;
  BIO* cert_bio = BIO_new_mem_buf(pem.cert_pem.data(), static_cast<int>(pem.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(pem.key_pem.data(), static_cast<int>(pem.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!cert || !key) throw std::runtime_error("test server: unreadable certificate or key");
  impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
  // The TLS context holds its own references by now, so the local ones are dropped whether or not
  // it is valid.
  X509_free(cert);
  EVP_PKEY_free(key);
  auto& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("test server: TLS set-up failed");
  // One request per connection, so stop() never waits on an idle keep-alive connection.
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(5);
  server.set_write_timeout(5);
  server.Get(".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  });
  // Binding happens on the calling thread, apart from listening, so the system-chosen port is
  // known before the server thread exists.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // httplib ignores stop() on a server that is not running yet, so returning earlier could leave a
  // quick stop() joining a thread that never ends.
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test server: did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpsServer::stop() {
  if (!impl_ || !impl_->server) return;
  // Set before the server is stopped: listen_after_bind() returns only when its workers are done,
  // and an endless stream would hold one of them.
  impl_->stopping = true;
  impl_->server->stop();
  // The thread runs inside *server, so it has to end before the object is destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

int HttpsServer::port() const { return impl_->port; }
std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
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
