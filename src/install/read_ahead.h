// Reading a byte stream ahead on a thread of its own, so that what produces the bytes (the network and
// TLS, or inflating) runs beside what consumes them (inflating, or unpacking).
#pragma once

#include <functional>
#include <memory>

#include "install/byte_source.h"

namespace elvo {

class ReadAhead {
 public:
  struct State;

  // Starts reading `source` into a few buffers (at most about 1 MiB ahead). `interrupt` ends a read
  // blocked in `source`; it is called, from the consumer's thread, when the consumer goes first (before
  // the end or an error of `source`). Without a thread to spare, source() reads `source` directly.
  ReadAhead(ByteSource source, std::function<void()> interrupt);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading thread and waits for it.
  ~ReadAhead();

  // The stream's bytes in order, then its end or its error. Valid while this object lives.
  ByteSource source();

  // The same bytes lent in place: a chunk lent from is refilled only once its holds are gone, so the
  // holds must go before this object does. Only with a thread (else no bytes are held: it fails).
  ByteLender lender();

  // False when no thread could be started: then source() passes every read on as it is.
  bool threaded() const;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace elvo
