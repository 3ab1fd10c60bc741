// Streaming gzip decoding (RFC 1952) over a pulled byte source.
// Two implementations, picked by CMake like a platform file: gzip_stream_isal.cpp (ISA-L) or gzip_stream_zlib.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "install/byte_source.h"
#include "install/error.h"

namespace elvo {

// Decoded bytes of a gzip stream. Concatenated members are read as one stream; anything else after the
// last member is an error, as is a truncated stream or a CRC or length that does not match.
//
// Both builds judge the header, the trailer and a cut stream alike, in zlib's words. Of deflate data
// they accept the same with one accepted difference: ISA-L decodes a block whose Huffman code set is
// incomplete, which zlib refuses ("invalid literal/lengths set", "invalid distances set"); the
// trailer's CRC and length still check every byte it decodes, so this is strictness, not safety.
// Other broken deflate data both refuse, ISA-L naming it by its coarser classes ("invalid block type",
// "invalid code").
class GzipStream {
 public:
  struct State;

  // Reads the first member's header; fails when the stream does not start with a valid one.
  [[nodiscard]] static Result<GzipStream> open(ByteSource compressed);

  GzipStream(GzipStream&&) noexcept;
  GzipStream& operator=(GzipStream&&) noexcept;
  ~GzipStream();

  // Up to buffer.size() decoded bytes; 0 only after the last member's CRC and length were checked.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer);

  // This stream as a ByteSource (it then owns the stream).
  static ByteSource into_source(GzipStream stream);

 private:
  explicit GzipStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace elvo
