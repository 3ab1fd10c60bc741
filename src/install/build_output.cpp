/*
 * Pumps a child's output through one reused buffer, so a chunk's bytes last only until the sink
 * returns.
 */
#include "install/build_output.h"

#include <vector>

namespace elvo {

std::optional<Error> stream_build_output(PipedChild& child, OpenFile& log, const ProgressSink& sink) {
  std::vector<char> buffer(OUTPUT_CHUNK_SIZE);  // zero-filled once, reused for every read
  std::optional<Error> log_error;
  for (;;) {
    Result<std::size_t> read = read_output(child, buffer);
    if (!read) return read.error();
    if (*read == 0) break;
    const std::span<const char> chunk(buffer.data(), *read);
    // A log failure is kept for later, not returned here, because a child whose pipe nobody reads
    // would block once it fills.
    if (!log_error) {
      if (Result<void> written = write_all(log, std::string_view(chunk.data(), chunk.size())); !written) log_error = written.error();
    }
    sink(chunk);
  }
  return log_error;
}

}  // namespace elvo
