#include "install/gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace elvo {

namespace {

constexpr std::size_t INPUT_BUFFER_SIZE = 128 * 1024;

Error gzip_error(const char* what) { return make_error(std::string("Invalid gzip data: ") + what); }

}  // namespace

struct GzipStream::State {
  ByteSource source;
  z_stream z{};
  gz_header header{};
  std::vector<unsigned char> input = std::vector<unsigned char>(INPUT_BUFFER_SIZE);
  bool source_ended = false;
  bool member_ended = false;  // inflate reported the end of the current member
  bool finished = false;      // the last member ended and nothing follows

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { inflateEnd(&z); }

  // Refills the input buffer when it is empty; false at the end of the source.
  [[nodiscard]] Result<bool> fill() {
    if (z.avail_in > 0) return true;
    if (source_ended) return false;
    auto n = source(std::span<char>(reinterpret_cast<char*>(input.data()), input.size()));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) {
      source_ended = true;
      return false;
    }
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(*n);
    return true;
  }

  Error zlib_error(int code) const {
    if (z.msg != nullptr) return gzip_error(z.msg);
    return gzip_error(code == Z_MEM_ERROR ? "out of memory" : "corrupt stream");
  }

  // Feeds input until the current member's header has been read.
  [[nodiscard]] Result<void> read_header() {
    header = gz_header{};
    if (inflateGetHeader(&z, &header) != Z_OK) return fail(gzip_error("cannot read header"));
    unsigned char none = 0;
    while (header.done == 0) {
      auto more = fill();
      if (!more) return fail(std::move(more.error()));
      if (!*more) return fail(gzip_error("truncated stream"));
      z.next_out = &none;
      z.avail_out = 0;
      const int code = inflate(&z, Z_NO_FLUSH);
      if (code == Z_STREAM_END) {
        member_ended = true;
      } else if (code != Z_OK && code != Z_BUF_ERROR) {
        return fail(zlib_error(code));
      }
    }
    if (header.done < 0) return fail(gzip_error("not a gzip stream"));
    return {};
  }

  // After a member ended: starts the next one, or marks the end when the source is exhausted.
  [[nodiscard]] Result<void> next_member() {
    auto more = fill();
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      finished = true;
      return {};
    }
    // Only another gzip member may follow; stray bytes could hide a second archive.
    if (z.next_in[0] != 0x1f) return fail(gzip_error("unexpected data after the stream"));
    if (inflateReset(&z) != Z_OK) return fail(gzip_error("cannot reset"));
    member_ended = false;
    return read_header();
  }
};

GzipStream::GzipStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipStream::GzipStream(GzipStream&&) noexcept = default;
GzipStream& GzipStream::operator=(GzipStream&&) noexcept = default;
GzipStream::~GzipStream() = default;

Result<GzipStream> GzipStream::open(ByteSource compressed) {
  auto state = std::make_unique<State>();
  state->source = std::move(compressed);
  // 16 + 15: gzip wrapper only, largest window.
  if (inflateInit2(&state->z, 16 + MAX_WBITS) != Z_OK) return fail(gzip_error("cannot start decoder"));
  if (auto header = state->read_header(); !header) return fail(std::move(header.error()));
  return GzipStream(std::move(state));
}

Result<std::size_t> GzipStream::read(std::span<char> buffer) {
  State& s = *state_;
  while (!s.finished && !buffer.empty()) {
    if (s.member_ended) {
      if (auto next = s.next_member(); !next) return fail(std::move(next.error()));
      continue;
    }
    auto more = s.fill();
    if (!more) return fail(std::move(more.error()));
    s.z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size(), UINT32_MAX));
    const int code = inflate(&s.z, Z_NO_FLUSH);
    const auto produced = static_cast<std::size_t>(reinterpret_cast<char*>(s.z.next_out) - buffer.data());
    if (code == Z_STREAM_END) {
      s.member_ended = true;
    } else if (code == Z_BUF_ERROR) {
      // No progress was possible: with the source exhausted the member can never end.
      if (!*more && produced == 0) return fail(gzip_error("truncated stream"));
    } else if (code != Z_OK) {
      return fail(s.zlib_error(code));
    }
    if (produced > 0) return produced;
  }
  return 0;
}

ByteSource GzipStream::into_source(GzipStream stream) {
  auto shared = std::make_shared<GzipStream>(std::move(stream));
  return [shared](std::span<char> buffer) { return shared->read(buffer); };
}

}  // namespace elvo
