// The progress channel across real threads.
#include "main/progress_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "channel_drain.h"

namespace elvo {
namespace {

using namespace std::chrono_literals;

// std::get throws if the message is not a BuildOutput, so an end message in a chunk's place fails
// the test instead of passing unnoticed.
std::string chunk_of(const Message& message) { return std::get<BuildOutput>(message).chunk; }

using test::drain_until_closed;

TEST(ProgressChannel, TakingFromAnEmptyChannelReturnsAtOnce) {
  ProgressChannel channel = make_progress_channel();
  EXPECT_FALSE(channel.receiver->try_take().has_value());
  Drained drained = channel.receiver->try_take_all();
  EXPECT_TRUE(drained.messages.empty());
  // Empty and closed are separate answers: the sender still exists here, so more could arrive.
  EXPECT_FALSE(drained.closed);
  EXPECT_FALSE(channel.receiver->finished());
}

TEST(ProgressChannel, AFullQueueMakesTheSenderWaitUntilATakenMessageIsHandled) {
  ProgressChannel channel = make_progress_channel();
  // Chunks are numbered from 0, and the extra one below is called "16", which takes
  // PROGRESS_CAPACITY to be 16. These sends run on the test's own thread, so one that waited would
  // hang here.
  for (std::size_t i = 0; i < PROGRESS_CAPACITY; ++i) ASSERT_TRUE(channel.sender.send(BuildOutput{std::to_string(i)}));

  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(channel.sender.send(BuildOutput{"16"}));
    sent = true;
  });
  // Gives a send that wrongly does not wait time to show itself. A slow thread start cannot make
  // this check fail, only make it less strict.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sent) << "the seventeenth message went in without waiting";

  auto first = channel.receiver->try_take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(chunk_of(*first), "0");
  // Taken is not yet handled: the message still holds its place.
  Drained in_hand = channel.receiver->try_take_all();
  EXPECT_EQ(in_hand.messages.size(), PROGRESS_CAPACITY - 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sent) << "a message went in while every place was taken but not handled";

  // One of the 16 taken messages is reported as handled, which frees one place and lets the
  // waiting send finish; without this the join would never return.
  channel.receiver->handled();
  sender.join();
  EXPECT_TRUE(sent);

  Drained rest = channel.receiver->try_take_all();
  ASSERT_EQ(rest.messages.size(), 1u);
  EXPECT_EQ(chunk_of(rest.messages[0]), "16");
  // Chunk 0 was taken on its own, so the batch starts at 1: index 0 holds "1" and index 14 holds
  // "15".
  for (std::size_t i = 0; i < in_hand.messages.size(); ++i) EXPECT_EQ(chunk_of(in_hand.messages[i]), std::to_string(i + 1));
}

TEST(ProgressChannel, BackPressureLosesAndReordersNothingAcrossThreads) {
  constexpr int CHUNK_COUNT = 5000;
  ProgressChannel channel = make_progress_channel();
  // The thread owns the sender, so the channel closes when the thread's function object is
  // destroyed. The loop below ends only on that close.
  std::thread worker([sender = std::move(channel.sender)]() mutable {
    for (int i = 0; i < CHUNK_COUNT; ++i) sender.send(BuildOutput{std::to_string(i)});
    sender.send(BuildFinished{});
  });

  std::vector<Message> all;
  int peak = 0;
  for (;;) {
    // A slow taker, so the sender keeps running into the full queue.
    std::this_thread::sleep_for(50us);
    Drained drained = channel.receiver->try_take_all();
    // Gives back as many places as were taken, which may be 0. Without it the sender would stop
    // for good once the capacity was used up, and the loop would never see the close.
    channel.receiver->handled(drained.messages.size());
    peak = std::max(peak, static_cast<int>(drained.messages.size()));
    for (auto& message : drained.messages) all.push_back(std::move(message));
    if (drained.closed) break;
  }
  worker.join();

  EXPECT_LE(peak, static_cast<int>(PROGRESS_CAPACITY));
  // 5000 chunks and the end message make 5001.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(CHUNK_COUNT + 1));
  for (int i = 0; i < CHUNK_COUNT; ++i) ASSERT_EQ(chunk_of(all[i]), std::to_string(i));
  EXPECT_EQ(all.back(), Message(BuildFinished{}));
  EXPECT_TRUE(channel.receiver->finished());
}

TEST(ProgressChannel, ClosedOnlyAfterEverythingQueuedHasBeenTaken) {
  ProgressChannel channel = make_progress_channel();
  channel.sender.send(BuildOutput{"a"});
  channel.sender.send(BuildFinished{"boom"});
  { ProgressSender gone = std::move(channel.sender); }

  // The sender is already gone, but two messages are still queued, so the channel is not finished.
  EXPECT_FALSE(channel.receiver->finished());
  auto first = channel.receiver->try_take();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Message(BuildOutput{"a"}));
  EXPECT_FALSE(channel.receiver->finished());
  Drained rest = channel.receiver->try_take_all();
  ASSERT_EQ(rest.messages.size(), 1u);
  EXPECT_EQ(rest.messages[0], Message(BuildFinished{"boom"}));
  // The call that takes the last message also reports the close; no further empty take is needed
  // to learn of it.
  EXPECT_TRUE(rest.closed);
  EXPECT_TRUE(channel.receiver->finished());
}

TEST(ProgressChannel, AGoneReceiverMakesSendsFailAtOnceEvenAWaitingOne) {
  ProgressChannel channel = make_progress_channel();
  for (std::size_t i = 0; i < PROGRESS_CAPACITY; ++i) channel.sender.send(BuildOutput{"x"});
  auto blocked = std::async(std::launch::async, [&] { return channel.sender.send(BuildOutput{"waits"}); });
  // A timeout here shows that the send is really waiting on the full queue before the receiver
  // goes away.
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);

  // Destroying the receiver must wake the waiting send, which then returns false.
  channel.receiver.reset();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());

  // With the receiver gone, 101 sends must fail within 2 s in total, so none may wait for a place,
  // although the queue was full.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(channel.sender.send(BuildOutput{"more"}));
  EXPECT_FALSE(channel.sender.send(BuildFinished{}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ProgressChannel, WakeRunsAfterEachSendAndAtClose) {
  ProgressChannel channel = make_progress_channel();
  // Atomic because the wakes run on the worker thread while the test reads the count here.
  std::atomic<int> wakes{0};
  channel.receiver->set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  std::thread worker([sender = std::move(channel.sender)]() mutable {
    sender.send(BuildOutput{"a"});
    sender.send(BuildOutput{"b"});
  });
  // The sender is destroyed before the thread ends, so after the join the wake for the close has
  // been counted too.
  worker.join();
  EXPECT_EQ(wakes, 3);  // two sends and the close
  EXPECT_EQ(drain_until_closed(*channel.receiver).size(), 2u);
}

TEST(ProgressChannel, AWakeInstalledLateFiresOnceForWhatIsWaiting) {
  ProgressChannel channel = make_progress_channel();
  channel.sender.send(BuildOutput{"early"});
  int wakes = 0;
  // The chunk was sent before there was a wake to call, so installing one must call it at once;
  // otherwise that chunk would lie unnoticed until the next send.
  channel.receiver->set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);

  ProgressChannel quiet = make_progress_channel();
  int quiet_wakes = 0;
  quiet.receiver->set_wake([&] { ++quiet_wakes; });
  EXPECT_EQ(quiet_wakes, 0);
}

}  // namespace
}  // namespace elvo

// threaded-test: the tsan stage builds and runs this file.
