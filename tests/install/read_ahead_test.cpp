#include "install/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "install/byte_source.h"

namespace elvo {
namespace {

std::string sample(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i * 2654435761u) + ",";
  text.resize(size);
  return text;
}

// Everything `source` gives, read in `piece`-byte reads, then the error's text after "error: ".
std::string drain(const ByteSource& source, std::size_t piece) {
  std::string out, buffer(piece, '\0');
  for (;;) {
    auto n = source(buffer);
    if (!n) return out + "error: " + error_text(n.error());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

TEST(ReadAhead, PassesTheBytesInOrderThenTheEndOrTheError) {
  const std::string data = sample(3 * 1024 * 1024 + 17);
  for (const std::size_t piece : {1u, 4096u, 1u << 20}) {
    ReadAhead ahead(memory_source(data, 100000), {});
    EXPECT_EQ(drain(ahead.source(), piece), data) << piece;
  }
  auto failing = [inner = memory_source(sample(500000), 70000)](std::span<char> buffer) mutable -> Result<std::size_t> {
    auto n = inner(buffer);
    if (n && *n == 0) return fail("network went away");
    return n;
  };
  ReadAhead ahead(failing, {});
  EXPECT_EQ(drain(ahead.source(), 3000), sample(500000) + "error: network went away");
}

// A source that has ended or failed has no read left to end: the interrupt (which would cancel a
// transfer) is not called.
TEST(ReadAhead, ASourceThatEndedIsNotInterrupted) {
  for (const bool fails : {false, true}) {
    auto interrupts = std::make_shared<std::atomic<int>>(0);
    {
      auto source = [inner = memory_source(sample(300000), 50000), fails](std::span<char> buffer) -> Result<std::size_t> {
        auto n = inner(buffer);
        if (fails && n && *n == 0) return fail("network went away");
        return n;
      };
      ReadAhead ahead(source, [interrupts] { interrupts->fetch_add(1); });
      EXPECT_TRUE(ahead.threaded());
      EXPECT_EQ(drain(ahead.source(), 4096), sample(300000) + (fails ? "error: network went away" : ""));
    }
    EXPECT_EQ(interrupts->load(), 0) << fails;
  }
}

// Lent bytes stay as they were while held, however far the stream is read on; lending and reading
// take the same stream in turn.
TEST(ReadAhead, LentBytesStayWhileHeld) {
  const std::string data = sample(5 * 1024 * 1024 + 11);
  ReadAhead ahead(memory_source(data, 100000), {});
  auto source = ahead.source();
  auto lender = ahead.lender();
  std::vector<LentBytes> held;
  std::string taken, buffer(30000, '\0');
  for (std::size_t round = 0;; ++round) {
    auto lent = lender(round % 3 == 0 ? 70000 : 1000);
    ASSERT_TRUE(lent);
    if (lent->bytes.empty()) break;
    taken.append(lent->bytes.data(), lent->bytes.size());
    if (round % 5 == 0 && held.size() < 4) {
      held.push_back(std::move(*lent));  // kept to the end: its chunk waits
    }
    auto n = source(buffer);
    ASSERT_TRUE(n);
    taken.append(buffer.data(), *n);
  }
  EXPECT_TRUE(taken == data);
  ASSERT_EQ(held.size(), 4u);
  std::size_t from = 0;
  for (const auto& lent : held) {
    const std::string_view bytes(lent.bytes.data(), lent.bytes.size());
    from = data.find(bytes, from);
    EXPECT_NE(from, std::string::npos);
  }
  held.clear();  // the holds go before the ReadAhead does
}

// A reader that ran out of chunks waits for several to be free before it fills again, but not while
// the consumer waits on it: a consumer keeping all chunks but one held still reads to the end.
TEST(ReadAhead, AConsumerHoldingAllChunksButOneReadsOn) {
  const std::string data = sample(2 * 1024 * 1024 + 5);
  for (const std::size_t chunks : {2u, 3u, 8u}) {
    ReadAhead ahead(memory_source(data, 50000), {}, {.chunk_bytes = 40 * 1024, .chunks = chunks});
    auto source = ahead.source();
    auto lender = ahead.lender();
    std::vector<LentBytes> held;
    std::string taken, buffer(8000, '\0');
    for (;;) {
      if (held.size() + 1 < chunks) {
        auto lent = lender(100);
        ASSERT_TRUE(lent);
        if (lent->bytes.empty()) break;
        taken.append(lent->bytes.data(), lent->bytes.size());
        if (held.empty() || held.back().hold.get() != lent->hold.get()) held.push_back(std::move(*lent));
      }
      auto n = source(buffer);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      taken.append(buffer.data(), *n);
    }
    EXPECT_TRUE(taken == data) << chunks;
    EXPECT_EQ(held.size() + 1, chunks);
    held.clear();
  }
}

// ready() tells whether the next read would wait on the reading thread: not while the source has
// given nothing, yes once its bytes or its end are handed over.
TEST(ReadAhead, ReadyTellsWhetherAReadWouldWait) {
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto calls = std::make_shared<std::atomic<int>>(0);
  ReadAhead ahead(
      [go, calls](std::span<char> buffer) -> Result<std::size_t> {
        if (calls->fetch_add(1) > 0) return 0;
        while (!go->load()) std::this_thread::yield();
        std::memcpy(buffer.data(), "abc", 3);
        return 3;
      },
      {});
  auto until_ready = [&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ahead.ready() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return ahead.ready();
  };
  EXPECT_FALSE(ahead.ready());
  go->store(true);
  EXPECT_TRUE(until_ready());
  std::string buffer(10, '\0');
  auto n = ahead.source()(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(buffer.substr(0, *n), "abc");
  EXPECT_TRUE(until_ready());
  EXPECT_EQ(ahead.source()(buffer), Result<std::size_t>(0));
  EXPECT_TRUE(ahead.ready());
}

TEST(ReadAhead, AConsumerThatLeavesEarlyInterruptsTheReader) {
  // The source blocks until it is interrupted, as a stalled download does.
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    ReadAhead ahead(
        [interrupted, calls](std::span<char> buffer) -> Result<std::size_t> {
          if (calls->fetch_add(1) == 0) {
            buffer[0] = 'x';
            return 1;
          }
          // Gives up after a while, so that a missing interrupt fails the test rather than hanging it.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!interrupted->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
          return fail("interrupted");
        },
        [interrupted] { interrupted->store(true); });
    char byte = 0;
    ASSERT_EQ(ahead.source()(std::span(&byte, 1)), Result<std::size_t>(1));
    EXPECT_EQ(byte, 'x');
  }  // leaving must not wait for the source
  EXPECT_TRUE(interrupted->load());
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
