// A pulled stream of bytes: the seam between the network, the gzip decoder and the tar reader.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "install/error.h"

namespace elvo {

// Fills up to buffer.size() bytes and returns how many; 0 only at the end of the stream.
using ByteSource = std::function<Result<std::size_t>(std::span<char> buffer)>;

// Bytes handed over in place rather than copied: they stay where they are, unchanged, for as long as
// any copy of `hold` lives (on any thread).
struct LentBytes {
  std::span<const char> bytes;
  std::shared_ptr<const void> hold;
};

// Lends up to `max` of a stream's next bytes; none only at the end of the stream.
using ByteLender = std::function<Result<LentBytes>(std::size_t max)>;

// Serves `data` in pieces of at most `max_piece` bytes (small pieces exercise the readers' seams).
ByteSource memory_source(std::string data, std::size_t max_piece = SIZE_MAX);

// Reads until `buffer` is full or the stream ends; returns the count read.
[[nodiscard]] Result<std::size_t> read_fully(const ByteSource& source, std::span<char> buffer);

}  // namespace elvo
