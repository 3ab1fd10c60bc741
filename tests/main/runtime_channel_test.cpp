// A build's messages through the real runtime: how far the worker may run ahead of the window, and
// that no message waits unseen however its arrival meets the window's look at the queue.
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "window_fixture.h"

namespace elvo::test {
namespace {

// A build that sends `chunks` chunks, noting for each how many messages were then on their
// way (sent or being sent) that the window had not yet handled.
struct CountedBuild {
  std::atomic<Runtime*> runtime{nullptr};
  std::atomic<std::uint64_t> handled_before{0};  // what the window had handled when the build began
  std::atomic<std::uint64_t> most_ahead{0};
  std::atomic<bool> stranded{false};
  std::atomic<std::uint64_t> sent{0};
  Gate go;

  std::uint64_t handled_since() const { return runtime.load()->handled() - handled_before.load(); }

  // When `in_step` is set, each chunk waits until the window has handled the one before.
  BuildFunction build(int chunks, bool in_step) {
    return [this, chunks, in_step](const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                                   const ProgressSink& sink) -> Result<void> {
      go.wait();
      const char byte = 'x';
      // Where each hand-over is slow (as under Wine) fewer rounds fit: a miss is then less likely to
      // show, but nothing fails for the slowness.
      const auto stop_trying = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (int i = 0; i < chunks && !stranded; ++i) {
        if (in_step && std::chrono::steady_clock::now() > stop_trying) break;
        const std::uint64_t on_the_way = static_cast<std::uint64_t>(i) + 1;
        // Read after counting this chunk in: a later look can only find more handled.
        const std::uint64_t ahead = on_the_way - std::min(on_the_way, handled_since());
        std::uint64_t most = most_ahead.load();
        while (ahead > most && !most_ahead.compare_exchange_weak(most, ahead)) {
        }
        // In step, the chunks are empty: the log stays small, so drawing it never paces the run.
        sink(std::span<const char>(&byte, in_step ? 0 : 1));
        ++sent;
        if (!in_step) continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (handled_since() < on_the_way) {
          if (std::chrono::steady_clock::now() > deadline) stranded = true;
          if (stranded) break;
          std::this_thread::yield();
        }
        // A little later each time, so the next send sweeps across the window's next look at the queue.
        for (volatile int spin = (i * 7919) % 4000; spin > 0;) spin = spin - 1;
      }
      return {};
    };
  }
};

// Runs the event loop the way the launcher does, so that calls from other threads are handled as they
// come, until `condition` holds; false when it still does not after `limit`.
bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  look.start(20);
  if (!condition()) loop.exec();
  return condition();
}

class RuntimeChannelTest : public WindowTest {
 protected:
  // Starts the window with `build` as the build, lets the checks answer and starts the build.
  void start_build(CountedBuild& counted, int chunks, bool in_step) {
    choose_existing_disc();
    RuntimeEngine made = engine.make();
    made.services.start_build_worker = [&counted, chunks, in_step](const std::filesystem::path& data_dir,
                                                                  const std::filesystem::path& disc_path,
                                                                  const std::string& tag) {
      return start_build_worker(data_dir, disc_path, tag, counted.build(chunks, in_step));
    };
    start(std::move(made));
    finish_checks();
    counted.runtime = runtime.get();
    QTest::mouseClick(button("updateAndBuild"), Qt::LeftButton);
    ASSERT_EQ(runtime->state().busy, Activity::Building);
    counted.handled_before = runtime->handled();
    counted.go.open();
  }
};

TEST_F(RuntimeChannelTest, TheWorkerIsNeverMoreThanTheQueueAndOneWaitingSendAheadOfTheWindow) {
  // Enough for the window to fall behind while drawing: a sender that does not count taken messages
  // gets twice the queue ahead in every run of this size, on Linux and under Wine alike.
  constexpr int CHUNKS = 6000;
  CountedBuild counted;
  start_build(counted, CHUNKS, false);
  ASSERT_TRUE(run_until([&] { return runtime->state().busy == Activity::Idle; }, std::chrono::minutes(5)));
  ASSERT_TRUE(runtime->state().log.has_value());
  EXPECT_EQ(runtime->state().log->size(), static_cast<std::size_t>(CHUNKS));
  EXPECT_LE(counted.most_ahead.load(), PROGRESS_CAPACITY + 1);
}

TEST_F(RuntimeChannelTest, AMessageArrivingAsTheWindowFindsTheQueueEmptyIsStillHandled) {
  // Each chunk is sent the moment the window has handled the one before, which is when the window
  // looks at the queue again and may find it empty; a chunk it then missed would never be handled.
  constexpr int CHUNKS = 100000;
  CountedBuild counted;
  start_build(counted, CHUNKS, true);
  ASSERT_TRUE(run_until([&] { return runtime->state().busy == Activity::Idle; }, std::chrono::minutes(5)));
  EXPECT_FALSE(counted.stranded) << "a chunk waited in the queue with nobody coming for it";
  EXPECT_EQ(counted.handled_since(), counted.sent + 1) << "every chunk, then the end";
}

}  // namespace
}  // namespace elvo::test

// threaded-test: the tsan stage builds and runs this file.
