#include "main/window/runtime.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "main/boot.h"
#include "main/progress_channel.h"
#include "main/update.h"
#include "main/view.h"
#include "main/window/main_window.h"

namespace elvo {

namespace {
constexpr int FRAME_MS = 16;       // at most about 60 screens a second
constexpr int DRAIN_BUDGET_MS = 8;  // then input, timers and the screen get their turn

template <typename... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
}  // namespace

// How other threads reach the runtime: a queued call while it lives, nothing once it is gone. The
// results themselves pass through `inbox` under `mutex`, so the hand-over never relies on the toolkit's
// internal locking to be safe.
struct Mailbox {
  std::mutex mutex;
  Runtime* target = nullptr;
  std::vector<Message> inbox;
  std::atomic<bool> wake_posted{false};

  void deliver(Message message) {
    std::lock_guard lock(mutex);
    if (!target) return;
    inbox.push_back(std::move(message));
    Runtime* runtime = target;
    QMetaObject::invokeMethod(
        runtime,
        [runtime, mailbox = this] {
          std::optional<Message> result;
          {
            std::lock_guard taken(mailbox->mutex);
            if (mailbox->inbox.empty()) return;
            result = std::move(mailbox->inbox.front());
            mailbox->inbox.erase(mailbox->inbox.begin());
          }
          --runtime->checks_running_;
          runtime->post(std::move(*result));
        },
        Qt::QueuedConnection);
  }

  // Called by the build worker after each send. While a drain is due or running no more calls are
  // posted, so a fast build cannot flood the event queue and starve input, timers and painting.
  void wake() {
    if (wake_posted.exchange(true)) return;
    std::lock_guard lock(mutex);
    if (!target) return;
    Runtime* runtime = target;
    QMetaObject::invokeMethod(runtime, [runtime] { runtime->drainChannel(); }, Qt::QueuedConnection);
  }

  void close() {
    std::lock_guard lock(mutex);
    target = nullptr;
  }
};

Runtime::Runtime(std::filesystem::path app_data_folder, bool smoke_test, RuntimeEngine engine)
    : app_data_folder_(std::move(app_data_folder)),
      smoke_test_(smoke_test),
      engine_(std::move(engine)),
      mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->target = this;
  // Message&&, not a copy: the extra move of the variant is what GCC 12 at -O3 wrongly reports as
  // maybe-uninitialized.
  window_ = std::make_unique<MainWindow>(smoke_test_, [this](Message&& message) { post(std::move(message)); });
  drain_timer_.setSingleShot(true);
  connect(&drain_timer_, &QTimer::timeout, this, [this] { drainChannel(); });
  render_timer_.setSingleShot(true);
  render_timer_.setTimerType(Qt::PreciseTimer);
  connect(&render_timer_, &QTimer::timeout, this, [this] { render(); });
}

Runtime::~Runtime() {
  mailbox_->close();
  // Releasing the receiver makes a running worker's sends fail at once.
  receiver_.reset();
}

void Runtime::start() {
  Booted booted = boot(app_data_folder_, smoke_test_, engine_.services);
  state_ = std::move(booted.state);
  window_->apply(view(state_));
  ++renders_;
  since_render_.start();
  window_->show();
  run(std::move(booted.follow_up));
}

void Runtime::post(Message message) {
  pending_.push_back(Pending{std::move(message), false});
  pump();
}

void Runtime::pump() {
  // A modal dialog inside update runs a nested event loop; what arrives meanwhile waits for update to end.
  if (in_update_) return;
  while (!exit_requested_ && !pending_.empty()) {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    handle(std::move(next.message));
    // Only now may the worker refill the place, so it is never more than the queue ahead of us.
    if (next.from_channel && receiver_) receiver_->handled();
  }
  // The channel waited while update had a dialog open.
  if (channel_ready_ && !exit_requested_) {
    channel_ready_ = false;
    drain_timer_.start(0);
  }
}

void Runtime::drainChannel() {
  if (!receiver_ || exit_requested_) {
    mailbox_->wake_posted = false;
    return;
  }
  if (in_update_) {
    channel_ready_ = true;
    return;
  }
  QElapsedTimer budget;
  budget.start();
  while (receiver_ && !exit_requested_) {
    Drained drained = receiver_->try_take_all();
    if (drained.messages.empty() && !drained.closed) {
      mailbox_->wake_posted = false;
      // A send may have come in just before the flag went down; then carry on ourselves.
      drained = receiver_->try_take_all();
      if (drained.messages.empty() && !drained.closed) return;
      mailbox_->wake_posted = true;
    }
    if (drained.closed) receiver_.reset();
    for (Message& message : drained.messages) pending_.push_back(Pending{std::move(message), true});
    pump();
    if (in_update_) {
      channel_ready_ = true;
      return;
    }
    if (receiver_ && budget.elapsed() >= DRAIN_BUDGET_MS) {
      // More may be waiting: continue after what else the event loop has to do.
      drain_timer_.start(0);
      return;
    }
  }
  mailbox_->wake_posted = false;
}

void Runtime::handle(Message message) {
  in_update_ = true;
  FollowUp follow_up = update(state_, std::move(message), engine_.services);
  in_update_ = false;
  ++handled_;
  dirty_ = true;
  run(std::move(follow_up));
  scheduleRender();
}

void Runtime::run(FollowUp follow_up) {
  // One case per follow-up: a new alternative does not compile until it is handled here.
  std::visit(Overloaded{
                 [](Nothing) {},
                 [this](ToolchainCheck) {
                   ++checks_running_;
                   QThreadPool::globalInstance()->start([mailbox = mailbox_, check = engine_.missing_tools] {
                     mailbox->deliver(RustChecked{check()});
                   });
                 },
                 [this](ReleaseCheck) {
                   ++checks_running_;
                   QThreadPool::globalInstance()->start([mailbox = mailbox_, check = engine_.latest_release] {
                     Result<std::string> tag = check();
                     UpdateChecked checked;
                     if (tag) {
                       checked.result = LatestTag{std::move(*tag)};
                     } else {
                       checked.result = CheckFailed{error_text(tag.error())};
                     }
                     mailbox->deliver(std::move(checked));
                   });
                 },
                 [this](BuildProgress& progress) {
                   receiver_ = std::move(progress.receiver);
                   if (receiver_) {
                     receiver_->set_wake([mailbox = mailbox_] { mailbox->wake(); });
                   }
                 },
                 [this](Exit) {
                   exit_requested_ = true;
                   if (exit_action_) {
                     exit_action_();
                   } else {
                     QCoreApplication::exit(0);
                   }
                 },
             },
             follow_up);
}

void Runtime::scheduleRender() {
  if (!dirty_ || render_timer_.isActive()) return;
  const qint64 since = since_render_.isValid() ? since_render_.elapsed() : FRAME_MS;
  render_timer_.start(static_cast<int>(std::max<qint64>(0, FRAME_MS - since)));
}

void Runtime::render() {
  if (!dirty_) return;
  // The state is in update's hands (a dialog is open); handle() schedules the screen when it is done.
  if (in_update_) return;
  dirty_ = false;
  window_->apply(view(state_));
  ++renders_;
  since_render_.restart();
}

}  // namespace elvo
