// The build worker with a stand-in pipeline that prints like cargo would.
#include "main/build_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "channel_drain.h"
#include "main/state.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

using namespace std::chrono_literals;

using test::drain_until_closed;

// Prints `count` numbered chunks, then answers `result`.
BuildFunction printing_build(int count, Result<void> result) {
  // Both values are captured by copy, since the build runs on the worker's thread after this
  // function has returned.
  return [count, result](const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                         const ProgressSink& sink) {
    for (int i = 0; i < count; ++i) {
      const std::string chunk = "line " + std::to_string(i) + "\n";
      // The span points into a string that is gone after this pass of the loop, so the sink must
      // copy the bytes it queues.
      sink(std::span<const char>(chunk.data(), chunk.size()));
    }
    return result;
  };
}

TEST(BuildWorker, ChunksInOrderThenSuccess) {
  auto receiver = start_build_worker("/data", "/disc.iso", "v0.1.0", printing_build(100, {}));
  std::vector<Message> all = drain_until_closed(*receiver);
  // One message for each of the 100 chunks, and BuildFinished as the last.
  ASSERT_EQ(all.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(all[i], Message(BuildOutput{"line " + std::to_string(i) + "\n"}));
  EXPECT_EQ(all.back(), Message(BuildFinished{}));
}

TEST(BuildWorker, HandsItsInputsToTheBuild) {
  std::string seen;
  // The build writes to seen through a reference from the worker's thread. The test may read it
  // only after the drain, because the channel closes after the build has returned.
  auto receiver = start_build_worker(
      "/data/elvo-launcher", "/discs/Elvo (USA).iso", "v1.2.3",
      [&seen](const std::filesystem::path& data_dir, const std::filesystem::path& disc, const std::string& tag,
              const ProgressSink&) -> Result<void> {
        seen = data_dir.string() + "|" + disc.string() + "|" + tag;
        return {};
      });
  drain_until_closed(*receiver);
  EXPECT_EQ(seen, "/data/elvo-launcher|/discs/Elvo (USA).iso|v1.2.3");
}

TEST(BuildWorker, AFailureBecomesTheErrorTextOfTheLastMessage) {
  auto receiver = start_build_worker(
      "/data", "/disc.iso", "v0.1.0",
      printing_build(3, fail(wrap("Downloading release source", make_error("Empty source release")))));
  std::vector<Message> all = drain_until_closed(*receiver);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back(), Message(BuildFinished{"Downloading release source: Empty source release"}));
}

TEST(BuildWorker, AFloodIsHeldBackByTheQueueAndArrivesWhole) {
  constexpr int CHUNK_COUNT = 2000;
  std::atomic<int> printed{0};
  auto receiver = start_build_worker("/data", "/disc.iso", "v0.1.0",
                                     [&printed](const std::filesystem::path&, const std::filesystem::path&,
                                                const std::string&, const ProgressSink& sink) -> Result<void> {
                                       const std::string chunk(OUTPUT_CHUNK_SIZE, 'x');
                                       for (int i = 0; i < CHUNK_COUNT; ++i) {
                                         sink(std::span<const char>(chunk.data(), chunk.size()));
                                         // Counted after the sink returns, so a chunk the worker
                                         // is still waiting to hand over is not included.
                                         ++printed;
                                       }
                                       return {};
                                     });
  // The wait gives the worker time to run into the full queue. On a slow machine it prints less,
  // which still meets the upper bound below.
  std::this_thread::sleep_for(200ms);
  // Nobody took anything yet: the worker waits with at most a full queue and one message in hand.
  EXPECT_LE(printed.load(), static_cast<int>(PROGRESS_CAPACITY) + 1);

  LauncherState state;
  // The log is optional and must exist before append_log is given a reference to the string inside
  // it.
  state.log.emplace();
  std::size_t chunks = 0;
  for (const Message& message : drain_until_closed(*receiver)) {
    if (const auto* output = std::get_if<BuildOutput>(&message)) {
      ++chunks;
      append_log(*state.log, output->chunk);
    }
  }
  // Each call of the sink arrives as one message, so none of the 2000 chunks was dropped or merged
  // while the worker was held back.
  EXPECT_EQ(chunks, static_cast<std::size_t>(CHUNK_COUNT));
  // The log holds exactly the limit because the flood is larger than it: with 2000 chunks, 17
  // bytes each would already exceed 32768.
  EXPECT_EQ(state.log->size(), LOG_LIMIT);
}

TEST(BuildWorker, AGoneReceiverLetsTheBuildRunToItsEnd) {
  std::atomic<int> printed{0};
  std::atomic<bool> done{false};
  auto receiver = start_build_worker("/data", "/disc.iso", "v0.1.0",
                                     [&](const std::filesystem::path&, const std::filesystem::path&,
                                         const std::string&, const ProgressSink& sink) -> Result<void> {
                                       for (int i = 0; i < 1000; ++i) {
                                         // The length 5 leaves out the literal's closing zero
                                         // byte.
                                         sink(std::span<const char>("chunk", 5));
                                         ++printed;
                                       }
                                       done = true;
                                       return {};
                                     });
  std::this_thread::sleep_for(50ms);
  // From here nobody takes messages. The sink must return all the same, or the worker would wait
  // forever on a full queue and done would never be set.
  receiver.reset();
  // Waits up to 5 seconds (500 times 10 ms). The build refers to printed and done on this stack,
  // so the test must not return while it still runs.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done);
  // done is set after the last count, so once it is seen the number is final.
  EXPECT_EQ(printed, 1000);
}

TEST(BuildWorker, ASecondBuildGetsANewChannel) {
  auto first = start_build_worker("/data", "/disc.iso", "v0.1.0", printing_build(1, {}));
  drain_until_closed(*first);
  auto second = start_build_worker("/data", "/disc.iso", "v0.1.0", printing_build(2, {}));
  // The first receiver is still held here, so its address cannot be reused and different pointers
  // do mean different channels.
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->finished());
  // Two chunks and the closing message, with nothing left over from the first build.
  EXPECT_EQ(drain_until_closed(*second).size(), 3u);
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
