#include "support/https_server.h"

#include <httplib.h>

#include <openssl/pem.h>
#include <stdlib.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/no_proxy_env.h"

namespace elvo::test {
namespace {

// A test that talks to this server must never be steered through the machine's own proxy, so the
// proxy variables go before any test runs; proxy tests set their own.
[[maybe_unused]] const bool proxy_variables_cleared = [] {
  for (const char* name : PROXY_VARIABLES) ::unsetenv(name);
  return true;
}();

using Handler = std::function<Reply(const SeenRequest&)>;

// Pseudo-headers cpp-httplib adds to each request; they were never sent by the client.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

std::string take_content_type(std::vector<std::pair<std::string, std::string>>& headers) {
  std::string type = "application/octet-stream";
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (strcasecmp(it->first.c_str(), "Content-Type") == 0) {
      type = it->second;
      headers.erase(it);
      break;
    }
  }
  return type;
}

}  // namespace

struct HttpsServer::Impl {
  TestCertificate certificate;
  std::string ca_pem;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::map<std::string, int> counts;
  std::vector<SeenRequest> seen;

  void handle(const httplib::Request& req, httplib::Response& res);
  void send(Reply reply, httplib::Response& res);
};

void HttpsServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  SeenRequest request{req.path, {}};
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) request.headers.emplace_back(name, value);
  }
  Handler handler;
  {
    std::lock_guard lock(mutex);
    ++counts[req.path];
    seen.push_back(request);
    if (auto it = routes.find(req.path); it != routes.end()) handler = it->second;
  }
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
  auto source = std::make_shared<ChunkSource>(std::move(reply.stream));
  auto pending = std::make_shared<std::string>();
  if (reply.length) {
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
    if (!chunk) {
      sink.done();
      return true;
    }
    return chunk->empty() || sink.write(chunk->data(), chunk->size());
  });
}

HttpsServer::HttpsServer() : HttpsServer(default_server_certificate(), default_test_ca().cert_pem) {}

HttpsServer::HttpsServer(TestCertificate certificate, std::string ca_pem) : impl_(std::make_unique<Impl>()) {
  impl_->certificate = std::move(certificate);
  impl_->ca_pem = std::move(ca_pem);
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::start() {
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
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test server: did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpsServer::stop() {
  if (!impl_ || !impl_->server) return;
  impl_->stopping = true;
  impl_->server->stop();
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

void HttpsServer::on_get(const std::string& path, Reply reply) {
  on_get(path, [reply = std::move(reply)](const SeenRequest&) { return reply; });
}

void HttpsServer::on_get(const std::string& path, std::function<Reply(const SeenRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void HttpsServer::redirect(const std::string& path, const std::string& location, int status) {
  on_get(path, Reply{status, {{"Location", location}}, "", {}, {}});
}

void HttpsServer::serve_file(const std::string& path, const std::filesystem::path& file) {
  on_get(path, [file](const SeenRequest&) {
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*in) return Reply{500, {}, "cannot open " + file.string(), {}, {}};
    Reply reply;
    reply.length = std::filesystem::file_size(file);
    reply.stream = [in]() -> std::optional<std::string> {
      std::string piece(64 * 1024, '\0');
      in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.resize(static_cast<std::size_t>(in->gcount()));
      if (piece.empty()) return std::nullopt;
      return piece;
    };
    return reply;
  });
}

int HttpsServer::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<SeenRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

char pattern_byte(std::uint64_t index) {
  // Not periodic in any small power of two, so a misplaced piece shows.
  return static_cast<char>((index * 2654435761ULL >> 7) ^ (index % 251));
}

ChunkSource pattern_stream(std::uint64_t size, std::size_t piece) {
  return [size, piece, offset = std::uint64_t{0}]() mutable -> std::optional<std::string> {
    if (offset >= size) return std::nullopt;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - offset));
    std::string chunk(n, '\0');
    for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern_byte(offset + i);
    offset += n;
    return chunk;
  };
}

}  // namespace elvo::test
