// The bounded queue that carries a build's messages from its worker to the UI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "main/state.h"

namespace elvo {

inline constexpr std::size_t PROGRESS_CAPACITY = 16;

// The queue both ends share.
struct ProgressQueue;

// The worker's end. Releasing it closes the channel.
class ProgressSender {
 public:
  // Made by make_progress_channel.
  explicit ProgressSender(std::shared_ptr<ProgressQueue> queue);
  ProgressSender(ProgressSender&&) noexcept = default;
  ProgressSender& operator=(ProgressSender&&) noexcept;
  ~ProgressSender();

  // Queues `message`, waiting while the queue is full (taken messages not yet handled count as in
  // it); false at once when the receiver is gone.
  bool send(Message message);

 private:
  void close();
  std::shared_ptr<ProgressQueue> queue_;
};

// What the receiver found waiting.
struct Drained {
  std::vector<Message> messages;  // in the order they were sent
  bool closed = false;            // the sender is gone and nothing is left
};

// The UI thread's end. Never blocks. Destroying it makes every later send fail at once.
class ProgressReceiver {
 public:
  // Made by make_progress_channel.
  explicit ProgressReceiver(std::shared_ptr<ProgressQueue> queue);
  ProgressReceiver(const ProgressReceiver&) = delete;
  ProgressReceiver& operator=(const ProgressReceiver&) = delete;
  ~ProgressReceiver();

  // The oldest waiting message, if any. A taken message keeps its place in the queue until handed
  // back with handled(), so the sender never gets further ahead than the capacity (and the one
  // message a waiting send holds).
  std::optional<Message> try_take();
  // Every waiting message, and whether the channel has ended; they keep their places as above.
  Drained try_take_all();
  // Gives back the places of `count` taken messages that have now been dealt with.
  void handled(std::size_t count = 1);
  // True once the sender is gone and every message has been taken.
  bool finished() const;
  // Called on the sender's thread after each send and when the sender closes; called once at once
  // when something is already waiting or the channel has closed. Must not block; it may run once
  // more just after the receiver is gone.
  void set_wake(std::function<void()> wake);

 private:
  std::shared_ptr<ProgressQueue> queue_;
};

// Both ends of one new channel.
struct ProgressChannel {
  ProgressSender sender;
  std::shared_ptr<ProgressReceiver> receiver;
};

// A new, empty channel of `capacity` messages.
ProgressChannel make_progress_channel(std::size_t capacity = PROGRESS_CAPACITY);

}  // namespace elvo
