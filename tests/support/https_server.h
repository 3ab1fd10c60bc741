// An in-process HTTPS server on 127.0.0.1 (ephemeral port) for tests, with a certificate made at start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/endpoints.h"
#include "support/test_certs.h"

namespace elvo::test {

// The next piece of a streamed body; std::nullopt ends it. Called on a server thread.
using ChunkSource = std::function<std::optional<std::string>()>;

// What a route answers. A `stream` wins over `body`; with `length` set the stream is sent with that
// Content-Length (ending it early cuts the connection), otherwise chunked.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  ChunkSource stream;
  std::optional<std::uint64_t> length;
};

// One request as the server saw it (headers as sent, names as written by the client).
struct SeenRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct RouteTable;

class HttpsServer {
 public:
  // Serves with `certificate` and reports `ca_pem` as the CA to trust; the default is the shared test
  // CA and its certificate for DNS "localhost" and IP 127.0.0.1.
  HttpsServer();
  HttpsServer(TestCertificate certificate, std::string ca_pem);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Binds 127.0.0.1 on a free port and returns once the server accepts; safe to call once.
  void start();
  // Stops accepting and waits for the server threads; also done by the destructor.
  void stop();

  int port() const;
  std::string base_url() const;       // "https://127.0.0.1:PORT"
  std::string localhost_url() const;  // "https://localhost:PORT"
  const std::string& ca_pem() const;
  // api_base and archive_base = base_url(), ca_pem = the test CA, production time limits.
  Endpoints endpoints() const;

  // Routes for GET `path` (exact match, no query); may be set before or after start().
  void on_get(const std::string& path, Reply reply);
  void on_get(const std::string& path, std::function<Reply(const SeenRequest&)> handler);
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // Streams the file's bytes (read when requested, in pieces) with its Content-Length.
  void serve_file(const std::string& path, const std::filesystem::path& file);

  // How many GET requests for `path` arrived (unknown paths too).
  int request_count(const std::string& path) const;
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<RouteTable> routes_;  // before impl_, so it outlives the server threads
  std::unique_ptr<Impl> impl_;
};

// A body of `size` bytes made piece by piece from a fixed pattern (byte i is pattern_byte(i)).
ChunkSource pattern_stream(std::uint64_t size, std::size_t piece = 64 * 1024);
char pattern_byte(std::uint64_t index);

}  // namespace elvo::test
