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

constexpr std::size_t CHUNKS = 8;
constexpr std::size_t CHUNK_SIZE = 128 * 1024;
constexpr std::size_t MIN_READ = 16 * 1024;  // a chunk with less room left is handed over

struct Chunk {
  std::vector<char> bytes = std::vector<char>(CHUNK_SIZE);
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
  std::vector<Chunk> chunks = std::vector<Chunk>(CHUNKS);

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk*> empty, full;  // never longer than CHUNKS: they stop allocating early
  bool stopping = false;
  bool produced_all = false;  // the end or the error is handed over: nothing left to interrupt

  Chunk* current = nullptr;  // the consumer's, read from `offset`
  std::size_t offset = 0;
  std::thread thread;

  void produce() {
    for (;;) {
      Chunk* chunk = nullptr;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !empty.empty(); });
        if (stopping) return;
        chunk = empty.front();
        empty.pop_front();
      }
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
        Chunk* end = nullptr;
        {
          std::unique_lock lock(mutex);
          full.push_back(chunk);
          changed.notify_all();
          changed.wait(lock, [&] { return stopping || !empty.empty(); });
          if (stopping) return;
          end = empty.front();
          empty.pop_front();
        }
        end->size = 0;
        end->error = std::move(chunk->error);
        chunk->error.reset();
        chunk = end;
      }
      {
        std::lock_guard lock(mutex);
        full.push_back(chunk);
        produced_all = last;
      }
      changed.notify_all();
      if (last) return;
    }
  }

  // A chunk goes back to the producer once the consumer is done with it and nothing lent from it is held.
  void release(Chunk* chunk) {
    {
      std::lock_guard lock(mutex);
      if (--chunk->holds > 0 || !chunk->retired) return;
      chunk->retired = false;
      empty.push_back(chunk);
    }
    changed.notify_all();
  }

  // The current chunk with bytes left from `offset`; false at the end of the stream.
  [[nodiscard]] Result<bool> next_bytes() {
    if (current && offset == current->size) {
      if (current->size == 0) {
        if (current->error) return fail(*current->error);
        return false;
      }
      bool give_back = false;
      {
        std::lock_guard lock(mutex);
        give_back = current->holds == 0;
        if (give_back) {
          empty.push_back(current);
        } else {
          current->retired = true;
        }
      }
      if (give_back) changed.notify_all();
      current = nullptr;
    }
    if (!current) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !full.empty(); });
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

ReadAhead::ReadAhead(ByteSource source, std::function<void()> interrupt) : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
  state_->interrupt = std::move(interrupt);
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
  state_->changed.notify_all();
  if (interrupt) state_->interrupt();
  state_->thread.join();
}

ByteLender ReadAhead::lender() {
  return [s = state_.get()](std::size_t max) { return s->lend(max); };
}

bool ReadAhead::threaded() const { return state_->thread.joinable(); }

ByteSource ReadAhead::source() {
  return [s = state_.get()](std::span<char> buffer) { return s->consume(buffer); };
}

}  // namespace elvo
