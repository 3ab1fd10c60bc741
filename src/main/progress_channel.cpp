// One mutex guards the queue; only the sender ever waits, so the UI thread never blocks on it.
#include "main/progress_channel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace elvo {

struct ProgressQueue {
  explicit ProgressQueue(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable space_or_gone;  // the sender waits on this while the queue is full
  std::deque<Message> messages;
  std::size_t in_hand = 0;  // taken by the receiver and not yet handed back
  bool sender_gone = false;
  bool receiver_gone = false;
  // Shared so the sender can call it outside the lock without copying the function itself.
  std::shared_ptr<const std::function<void()>> wake;
};

namespace {

void call_wake(const std::shared_ptr<const std::function<void()>>& wake) {
  if (wake && *wake) (*wake)();
}

}  // namespace

ProgressSender::ProgressSender(std::shared_ptr<ProgressQueue> queue) : queue_(std::move(queue)) {}

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ProgressSender::~ProgressSender() { close(); }

void ProgressSender::close() {
  if (!queue_) return;
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->sender_gone = true;
    wake = queue_->wake;
  }
  // The receiver learns of the end the same way it learns of a message.
  call_wake(wake);
  queue_.reset();
}

bool ProgressSender::send(Message message) {
  if (!queue_) return false;
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::unique_lock lock(queue_->mutex);
    queue_->space_or_gone.wait(
        lock, [&] { return queue_->receiver_gone || queue_->messages.size() + queue_->in_hand < queue_->capacity; });
    if (queue_->receiver_gone) return false;
    queue_->messages.push_back(std::move(message));
    wake = queue_->wake;
  }
  call_wake(wake);
  return true;
}

ProgressReceiver::ProgressReceiver(std::shared_ptr<ProgressQueue> queue) : queue_(std::move(queue)) {}

ProgressReceiver::~ProgressReceiver() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    queue_->messages.clear();
    queue_->wake.reset();
  }
  queue_->space_or_gone.notify_all();
}

std::optional<Message> ProgressReceiver::try_take() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->messages.empty()) return std::nullopt;
  std::optional<Message> taken(std::move(queue_->messages.front()));
  queue_->messages.pop_front();
  ++queue_->in_hand;
  return taken;
}

Drained ProgressReceiver::try_take_all() {
  Drained drained;
  std::lock_guard lock(queue_->mutex);
  drained.messages.reserve(queue_->messages.size());
  for (auto& message : queue_->messages) drained.messages.push_back(std::move(message));
  queue_->in_hand += queue_->messages.size();
  queue_->messages.clear();
  drained.closed = queue_->sender_gone;
  return drained;
}

void ProgressReceiver::handled(std::size_t count) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->in_hand -= std::min(count, queue_->in_hand);
  }
  queue_->space_or_gone.notify_one();
}

bool ProgressReceiver::finished() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->sender_gone && queue_->messages.empty();
}

void ProgressReceiver::set_wake(std::function<void()> wake) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(wake));
  bool pending = false;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->wake = shared;
    pending = queue_->sender_gone || !queue_->messages.empty();
  }
  // Messages sent before the hook existed would otherwise wait for the next send.
  if (pending) call_wake(shared);
}

ProgressChannel make_progress_channel(std::size_t capacity) {
  auto queue = std::make_shared<ProgressQueue>(capacity == 0 ? 1 : capacity);
  return ProgressChannel{ProgressSender(queue), std::make_shared<ProgressReceiver>(queue)};
}

}  // namespace elvo
