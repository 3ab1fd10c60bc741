#include "install/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace elvo {

namespace {

constexpr std::size_t MIN_READ = 16 * 1024;  // a chunk with less room left is handed over

struct Chunk {
  std::vector<char> bytes;
  std::size_t size = 0;  // 0: the end of the stream, or its error
  std::optional<Error> error;
  // Lent bytes still held, and whether the consumer is done with the rest: both guarded by the mutex.
  std::size_t holds = 0;
  bool retired = false;
};

}  // namespace

struct ReadAhead::State {
  ByteSource source;
  std::function<void()> interrupt;
  std::vector<Chunk> chunks;
  // A reader that ran out of empty chunks waits until this many are free again (or the consumer waits
  // too), so that it fills several in one go rather than waking for each one given back.
  std::size_t resume_at = 1;

  std::mutex mutex;
  std::condition_variable room, bytes;  // the reader waits for empty chunks, the consumer for full ones
  std::deque<Chunk*> empty, full;       // never longer than the chunks: they stop allocating early
  bool stopping = false;
  bool produced_all = false;  // the end or the error is handed over: nothing left to interrupt
  bool producer_waiting = false, consumer_waiting = false;

  Chunk* current = nullptr;  // the consumer's, read from `offset`
  std::size_t offset = 0;
  std::thread thread;

  // Both under the mutex. A waiting consumer lets the reader go on with any chunk: nothing else might free one.
  bool producer_may_go() const {
    return stopping || empty.size() >= resume_at || (consumer_waiting && !empty.empty());
  }
  void wake_producer() {
    if (producer_waiting && producer_may_go()) room.notify_one();
  }

  [[nodiscard]] Chunk* take_empty() {
    std::unique_lock lock(mutex);
    if (empty.empty() && !stopping) {
      producer_waiting = true;
      room.wait(lock, [&] { return producer_may_go(); });
      producer_waiting = false;
    }
    if (stopping) return nullptr;
    Chunk* chunk = empty.front();
    empty.pop_front();
    return chunk;
  }

  void hand_over(Chunk* chunk, bool last) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      full.push_back(chunk);
      if (last) produced_all = true;
      wake = consumer_waiting;
    }
    if (wake) bytes.notify_one();
  }

  void produce() {
    for (;;) {
      Chunk* chunk = take_empty();
      if (!chunk) return;
      // While the consumer has chunks to chew on, this one is filled further: fewer, fuller hand-overs.
      // A waiting consumer gets what there is at once.
      chunk->size = 0;
      bool last = false;
      for (;;) {
        auto n = source(std::span(chunk->bytes).subspan(chunk->size));
        if (!n) chunk->error = std::move(n.error());
        last = !n || *n == 0;
        if (n) chunk->size += *n;
        if (last || chunk->bytes.size() - chunk->size < MIN_READ) break;
        std::lock_guard lock(mutex);
        if (full.empty() || stopping) break;
      }
      if (last && chunk->size > 0) {
        // The bytes first, then the end or the error in a chunk of its own.
        hand_over(chunk, false);
        Chunk* end = take_empty();
        if (!end) return;
        end->size = 0;
        end->error = std::move(chunk->error);
        chunk->error.reset();
        chunk = end;
      }
      hand_over(chunk, last);
      if (last) return;
    }
  }

  // A chunk goes back to the producer once the consumer is done with it and nothing lent from it is held.
  void release(Chunk* chunk) {
    std::lock_guard lock(mutex);
    if (--chunk->holds > 0 || !chunk->retired) return;
    chunk->retired = false;
    empty.push_back(chunk);
    wake_producer();
  }

  // The current chunk with bytes left from `offset`; false at the end of the stream.
  [[nodiscard]] Result<bool> next_bytes() {
    if (current && offset == current->size) {
      if (current->size == 0) {
        if (current->error) return fail(*current->error);
        return false;
      }
      {
        std::lock_guard lock(mutex);
        if (current->holds == 0) {
          empty.push_back(current);
          wake_producer();
        } else {
          current->retired = true;
        }
      }
      current = nullptr;
    }
    if (!current) {
      std::unique_lock lock(mutex);
      if (full.empty()) {
        consumer_waiting = true;
        wake_producer();
        bytes.wait(lock, [&] { return !full.empty(); });
        consumer_waiting = false;
      }
      current = full.front();
      full.pop_front();
      offset = 0;
      if (current->size == 0) {
        if (current->error) return fail(*current->error);
        return false;
      }
    }
    return true;
  }

  [[nodiscard]] Result<std::size_t> consume(std::span<char> buffer) {
    if (!thread.joinable()) return source(buffer);
    if (buffer.empty()) return 0;
    auto more = next_bytes();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return 0;
    const std::size_t n = std::min(buffer.size(), current->size - offset);
    std::memcpy(buffer.data(), current->bytes.data() + offset, n);
    offset += n;
    return n;
  }

  [[nodiscard]] Result<LentBytes> lend(std::size_t max) {
    if (!thread.joinable()) return fail("Nothing to lend from without a reading thread");
    if (max == 0) return LentBytes{};
    auto more = next_bytes();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return LentBytes{};
    const std::size_t n = std::min(max, current->size - offset);
    {
      std::lock_guard lock(mutex);
      ++current->holds;
    }
    LentBytes lent{std::span<const char>(current->bytes.data() + offset, n),
                   std::shared_ptr<const void>(current, [this](Chunk* chunk) { release(chunk); })};
    offset += n;
    return lent;
  }
};

ReadAhead::ReadAhead(ByteSource source, std::function<void()> interrupt, ReadAheadSize size)
    : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
  state_->interrupt = std::move(interrupt);
  const std::size_t count = std::max<std::size_t>(size.chunks, 2);
  // A chunk smaller than a read's minimum would be handed over empty.
  const std::size_t bytes = std::max(size.chunk_bytes, 2 * MIN_READ);
  state_->chunks.resize(count);
  for (auto& chunk : state_->chunks) chunk.bytes.resize(bytes);
  state_->resume_at = count / 2;
  for (auto& chunk : state_->chunks) state_->empty.push_back(&chunk);
  try {
    state_->thread = std::thread([s = state_.get()] { s->produce(); });
  } catch (const std::system_error&) {
    // No thread: source() reads directly.
  }
}

ReadAhead::~ReadAhead() {
  if (!state_->thread.joinable()) return;
  bool interrupt = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    interrupt = !state_->produced_all && state_->interrupt;
  }
  state_->room.notify_all();
  if (interrupt) state_->interrupt();
  state_->thread.join();
}

ByteLender ReadAhead::lender() {
  return [s = state_.get()](std::size_t max) { return s->lend(max); };
}

bool ReadAhead::ready() {
  State& s = *state_;
  if (!s.thread.joinable() || (s.current && (s.offset < s.current->size || s.current->size == 0))) return true;
  std::lock_guard lock(s.mutex);
  return !s.full.empty();
}

std::size_t ReadAhead::holdable_chunks() const {
  // Besides those held and the consumer's current one, enough are left to reach the resumption mark.
  return state_->chunks.size() - state_->resume_at - 1;
}

bool ReadAhead::threaded() const { return state_->thread.joinable(); }

ByteSource ReadAhead::source() {
  return [s = state_.get()](std::span<char> buffer) { return s->consume(buffer); };
}

}  // namespace elvo
