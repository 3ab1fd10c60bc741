#include <isa-l.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "install/gzip_stream.h"

namespace elvo {

namespace {

constexpr std::size_t INPUT_BUFFER_SIZE = 128 * 1024;

// The texts are zlib's; gzip_stream.h says where the two builds still differ.
Error gzip_error(const char* what) { return make_error(std::string("Invalid gzip data: ") + what); }

std::uint32_t little_endian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace

struct GzipStream::State {
  ByteSource source;
  inflate_state inflate{};
  std::vector<unsigned char> input = std::vector<unsigned char>(INPUT_BUFFER_SIZE);
  bool source_ended = false;
  bool member_ended = false;
  bool finished = false;

  // Refills the input buffer when it is empty; false at the end of the source.
  [[nodiscard]] Result<bool> fill() {
    if (inflate.avail_in > 0) return true;
    if (source_ended) return false;
    auto n = source(std::span<char>(reinterpret_cast<char*>(input.data()), input.size()));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) {
      source_ended = true;
      return false;
    }
    inflate.next_in = input.data();
    inflate.avail_in = static_cast<std::uint32_t>(*n);
    return true;
  }

  [[nodiscard]] Result<unsigned char> next_byte() {
    auto more = fill();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return fail(gzip_error("truncated stream"));
    const unsigned char byte = *inflate.next_in++;
    --inflate.avail_in;
    return byte;
  }

  [[nodiscard]] Result<unsigned char> header_byte(std::uint32_t& crc) {
    auto byte = next_byte();
    if (byte) crc = crc32_gzip_refl(crc, &*byte, 1);
    return byte;
  }

  // Reads one member's header (RFC 1952) and sets ISA-L up for its deflate data. Each field is judged as
  // soon as its bytes are there, as zlib judges them, so a short or garbled header reads the same.
  [[nodiscard]] Result<void> read_header() {
    std::uint32_t crc = 0;
    unsigned char fixed[10];
    for (std::size_t i = 0; i < sizeof fixed; ++i) {
      auto b = header_byte(crc);
      if (!b) return fail(std::move(b.error()));
      fixed[i] = *b;
      if (i == 1 && (fixed[0] != 0x1f || fixed[1] != 0x8b)) return fail(gzip_error("incorrect header check"));
      if (i == 3 && fixed[2] != 8) return fail(gzip_error("unknown compression method"));
      if (i == 3 && (fixed[3] & 0xe0)) return fail(gzip_error("unknown header flags set"));
    }
    const unsigned flags = fixed[3];
    auto skip = [&](std::uint32_t count) -> Result<void> {
      for (; count > 0; --count)
        if (auto b = header_byte(crc); !b) return fail(std::move(b.error()));
      return {};
    };
    auto skip_text = [&]() -> Result<void> {
      for (;;) {
        auto b = header_byte(crc);
        if (!b) return fail(std::move(b.error()));
        if (*b == 0) return {};
      }
    };
    if (flags & 0x04) {  // FEXTRA
      auto low = header_byte(crc);
      if (!low) return fail(std::move(low.error()));
      auto high = header_byte(crc);
      if (!high) return fail(std::move(high.error()));
      if (auto s = skip(std::uint32_t{*low} | std::uint32_t{*high} << 8); !s) return s;
    }
    if (flags & 0x08)  // FNAME
      if (auto s = skip_text(); !s) return s;
    if (flags & 0x10)  // FCOMMENT
      if (auto s = skip_text(); !s) return s;
    if (flags & 0x02) {  // FHCRC: the low 16 bits of the CRC of the header so far
      const std::uint32_t expected = crc & 0xffff;
      std::uint32_t ignored = 0;
      auto low = header_byte(ignored);
      if (!low) return fail(std::move(low.error()));
      auto high = header_byte(ignored);
      if (!high) return fail(std::move(high.error()));
      if ((std::uint32_t{*low} | std::uint32_t{*high} << 8) != expected)
        return fail(gzip_error("header crc mismatch"));
    }
    // ISA-L inflates the data and keeps its CRC; the trailer is read here. Reset keeps the input pointers.
    isal_inflate_reset(&inflate);
    inflate.crc_flag = ISAL_GZIP_NO_HDR;
    return {};
  }

  // Checks the member's trailer after its deflate data: the CRC as soon as its four bytes are there, then
  // the length, as zlib does. ISA-L may hold the first trailer bytes in its bit buffer, after the final
  // byte's unused bits.
  [[nodiscard]] Result<void> check_trailer() {
    const int held_bits = std::max(inflate.read_in_length, 0);
    std::uint64_t held = inflate.read_in >> (held_bits % 8);
    int held_bytes = held_bits / 8;
    inflate.read_in = 0;
    inflate.read_in_length = 0;
    auto word = [&]() -> Result<std::uint32_t> {
      unsigned char bytes[4];
      for (auto& byte : bytes) {
        if (held_bytes > 0) {
          byte = static_cast<unsigned char>(held & 0xff);
          held >>= 8;
          --held_bytes;
          continue;
        }
        auto b = next_byte();
        if (!b) return fail(std::move(b.error()));
        byte = *b;
      }
      return little_endian(bytes);
    };
    auto crc = word();
    if (!crc) return fail(std::move(crc.error()));
    if (*crc != inflate.crc) return fail(gzip_error("incorrect data check"));
    auto length = word();
    if (!length) return fail(std::move(length.error()));
    if (*length != inflate.total_out) return fail(gzip_error("incorrect length check"));
    return {};
  }

  [[nodiscard]] Result<void> next_member() {
    auto more = fill();
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      finished = true;
      return {};
    }
    // Only another gzip member may follow; stray bytes could hide a second archive.
    if (inflate.next_in[0] != 0x1f) return fail(gzip_error("unexpected data after the stream"));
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
  isal_inflate_init(&state->inflate);
  state->inflate.avail_in = 0;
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
    s.inflate.next_out = reinterpret_cast<std::uint8_t*>(buffer.data());
    s.inflate.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), UINT32_MAX));
    const int code = isal_inflate(&s.inflate);
    const auto produced = static_cast<std::size_t>(reinterpret_cast<char*>(s.inflate.next_out) - buffer.data());
    switch (code) {
      case ISAL_DECOMP_OK:
      case ISAL_END_INPUT:
      case ISAL_OUT_OVERFLOW:
        break;
      case ISAL_INVALID_BLOCK:
        return fail(gzip_error("invalid block type"));
      case ISAL_INVALID_SYMBOL:
        return fail(gzip_error("invalid code"));
      case ISAL_INVALID_LOOKBACK:
        return fail(gzip_error("invalid distance too far back"));
      default:
        return fail(gzip_error("corrupt stream"));
    }
    if (s.inflate.block_state == ISAL_BLOCK_FINISH) {
      if (auto trailer = s.check_trailer(); !trailer) return fail(std::move(trailer.error()));
      s.member_ended = true;
    } else if (!*more && produced == 0) {
      // No progress was possible: with the source exhausted the member can never end.
      return fail(gzip_error("truncated stream"));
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
