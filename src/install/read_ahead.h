// Reading a byte stream ahead on a thread of its own, so that what produces the bytes (the network and
// TLS, or inflating) runs beside what consumes them (inflating, or unpacking).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "install/byte_source.h"

namespace elvo {

// How far ahead: `chunks` buffers of `chunk_bytes` each. A hand-over between the threads costs more
// than copying a few hundred KiB, so fast streams want large chunks.
struct ReadAheadSize {
  std::size_t chunk_bytes = 128 * 1024;
  std::size_t chunks = 8;
};

class ReadAhead {
 public:
  struct State;

  // Starts reading `source` into a few buffers. `interrupt` ends a read blocked in `source`; it is
  // called, from the consumer's thread, when the consumer goes first (before the end or an error of
  // `source`). Without a thread to spare, source() reads `source` directly.
  ReadAhead(ByteSource source, std::function<void()> interrupt, ReadAheadSize size = {});
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading thread and waits for it.
  ~ReadAhead();

  // The stream's bytes in order, then its end or its error. Valid while this object lives.
  ByteSource source();

  // The same bytes lent in place: a chunk lent from is refilled only once its holds are gone, so the
  // holds must go before this object does. Only with a thread (else no bytes are held: it fails).
  ByteLender lender();

  // Whether the consumer's next read or lend returns without waiting for the reading thread.
  bool ready();

  // How many chunks' lent bytes a consumer may keep held for a while (say, until a batch of them is
  // sent) and still leave the reading thread room to fill ahead in long runs rather than chunk by chunk.
  std::size_t holdable_chunks() const;

  // False when no thread could be started: then source() passes every read on as it is.
  bool threaded() const;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace elvo
