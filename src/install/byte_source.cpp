/*
 * Serves a string held in memory as a pulled stream, and gathers a stream's short reads into one
 * buffer.
 */
#include "install/byte_source.h"

#include <algorithm>
#include <cstring>

namespace elvo {

ByteSource memory_source(std::string data, std::size_t max_piece) {
  struct Memory {
    std::string data;
    std::size_t offset = 0;
  };
  // Copies of a std::function copy its captures, so the shared pointer gives them all one offset.
  auto memory = std::make_shared<Memory>(Memory{std::move(data)});
  // A piece size of 0 would return 0 bytes at once, which readers take as the stream's end.
  max_piece = std::max<std::size_t>(max_piece, 1);
  return [memory, max_piece](std::span<char> buffer) -> Result<std::size_t> {
    const std::size_t n = std::min({buffer.size(), memory->data.size() - memory->offset, max_piece});
    std::memcpy(buffer.data(), memory->data.data() + memory->offset, n);
    memory->offset += n;
    return n;
  };
}

Result<std::size_t> read_fully(const ByteSource& source, std::span<char> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    auto n = source(buffer.subspan(total));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    total += *n;
  }
  return total;
}

}  // namespace elvo
