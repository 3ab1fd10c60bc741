// The platform-independent half of the test server: routes, request bookkeeping and test bodies.
#include "support/https_server.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

#include "support/https_routes.h"

namespace elvo::test {

// Counting comes before the lookup, so paths without a route are counted too. The handler is
// returned as a copy, which lets the caller run it after the lock is released.
Handler RouteTable::record(const SeenRequest& request) {
  std::lock_guard lock(mutex);
  ++counts[request.path];
  seen.push_back(request);
  if (auto it = routes.find(request.path); it != routes.end()) return it->second;
  return {};
}

std::string take_content_type(std::vector<std::pair<std::string, std::string>>& headers) {
  const auto is_content_type = [](const std::pair<std::string, std::string>& header) {
    // Only the header's side is lowered, as the literal is already lowercase; names of different
    // length do not match.
    return std::ranges::equal(header.first, std::string_view("content-type"), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  std::string type = "application/octet-stream";
  if (auto it = std::ranges::find_if(headers, is_content_type); it != headers.end()) {
    type = it->second;
    // Removes the first match only; `type` was copied out before the erase.
    headers.erase(it);
  }
  return type;
}

void HttpsServer::on_get(const std::string& path, Reply reply) {
  // Each request gets a fresh copy of the stored reply, including the stream's own state, so a
  // pattern_stream body starts at offset 0 every time.
  on_get(path, [reply = std::move(reply)](const SeenRequest&) { return reply; });
}

void HttpsServer::on_get(const std::string& path, std::function<Reply(const SeenRequest&)> handler) {
  std::lock_guard lock(routes_->mutex);
  // Setting a path again replaces its earlier route.
  routes_->routes[path] = std::move(handler);
}

void HttpsServer::redirect(const std::string& path, const std::string& location, int status) {
  on_get(path, Reply{status, {{"Location", location}}, "", {}, {}});
}

void HttpsServer::serve_file(const std::string& path, const std::filesystem::path& file) {
  on_get(path, [file](const SeenRequest&) {
    // Shared because std::function needs a copyable callable and an ifstream cannot be copied; the
    // stream keeps the file open after the handler returns.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*in) return Reply{500, {}, "cannot open " + file.string(), {}, {}};
    Reply reply;
    reply.length = std::filesystem::file_size(file);
    reply.stream = [in]() -> std::optional<std::string> {
      std::string piece(64 * 1024, '\0');
      in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
      // The last read is usually short: a 100 KiB file gives pieces of 64 and 36 KiB, then an
      // empty read that ends the body.
      piece.resize(static_cast<std::size_t>(in->gcount()));
      if (piece.empty()) return std::nullopt;
      return piece;
    };
    return reply;
  });
}

int HttpsServer::request_count(const std::string& path) const {
  std::lock_guard lock(routes_->mutex);
  // Uses find because operator[] would insert an entry and is not available on a const map.
  auto it = routes_->counts.find(path);
  return it == routes_->counts.end() ? 0 : it->second;
}

std::vector<SeenRequest> HttpsServer::requests() const {
  std::lock_guard lock(routes_->mutex);
  return routes_->seen;
}

char pattern_byte(std::uint64_t index) {
  // Not periodic in any small power of two, so a misplaced piece shows.
  return static_cast<char>((index * 2654435761ULL >> 7) ^ (index % 251));
}

ChunkSource pattern_stream(std::uint64_t size, std::size_t piece) {
  return [size, piece, offset = std::uint64_t{0}]() mutable -> std::optional<std::string> {
    if (offset >= size) return std::nullopt;
    // Keeps the last piece within `size`: 100000 bytes in pieces of 65536 come as 65536 and then
    // 34464.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - offset));
    std::string chunk(n, '\0');
    // The pattern follows the position in the whole body, so the bytes do not depend on the piece
    // size.
    for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern_byte(offset + i);
    offset += n;
    return chunk;
  };
}

}  // namespace elvo::test
