// Detached threads that end at once, one after another, as the builds and the test server's
// connections start them.
#include "install/detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace elvo {
namespace {

// A thread that has ended before it is detached must not take the next thread's start with it (MinGW's
// winpthreads did so within a thousand starts in half of the runs under Wine).
TEST(DetachedThread, EveryOneOfManyShortThreadsRuns) {
  constexpr int THREADS = 1000;
  std::atomic<int> ran{0};
  for (int i = 0; i < THREADS; ++i) {
    start_detached_thread([&ran] { ++ran; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran.load() == i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ran.load(), i + 1) << "thread " << i << " never ran";
  }
}

TEST(DetachedThread, TheWorkOwnsWhatItWasGiven) {
  auto text = std::make_shared<std::string>("given");
  std::atomic<bool> done{false};
  std::string seen;
  start_detached_thread([text, &seen, &done] {
    seen = *text;
    done = true;
  });
  text.reset();
  for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done);
  EXPECT_EQ(seen, "given");
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
