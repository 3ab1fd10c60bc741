#include "main/runtime.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>
#include <utility>

#include "install/build.h"
#include "install/release.h"
#include "install/toolchain.h"
#include "main/boot.h"
#include "main/browser.h"
#include "main/build_worker.h"
#include "main/disc_dialog.h"
#include "main/main_window.h"
#include "main/progress_channel.h"
#include "main/update.h"
#include "main/view.h"

namespace elvo {

namespace {
constexpr int kFrameMs = 16;       // at most about 60 screens a second
constexpr int kDrainBudgetMs = 8;  // then input, timers and the screen get their turn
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

RuntimeEngine production_engine(const Endpoints& endpoints) {
  RuntimeEngine engine;
  engine.missing_tools = [] { return missing_tools(); };
  engine.latest_release = [endpoints] { return latest_release(endpoints); };
  engine.services = production_services(choose_iso_file, [](std::string_view url) {
    return open_in_browser(std::string(url));
  });
  engine.services.start_build_worker = [endpoints](const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& disc_path, const std::string& tag) {
    return start_build_worker(data_dir, disc_path, tag,
                              [endpoints](const std::filesystem::path& dir, const std::filesystem::path& disc,
                                          const std::string& release, const ProgressSink& sink) {
                                return update_and_build(dir, disc, release, sink, endpoints);
                              });
  };
  return engine;
}

Runtime::Runtime(std::filesystem::path app_data_folder, bool smoke_test, RuntimeEngine engine)
    : app_data_folder_(std::move(app_data_folder)),
      smoke_test_(smoke_test),
      engine_(std::move(engine)),
      mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->target = this;
  window_ = std::make_unique<MainWindow>(smoke_test_, [this](Message message) { post(std::move(message)); });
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
    if (receiver_ && budget.elapsed() >= kDrainBudgetMs) {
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
  if (std::holds_alternative<ToolchainCheck>(follow_up)) {
    ++checks_running_;
    QThreadPool::globalInstance()->start([mailbox = mailbox_, check = engine_.missing_tools] {
      mailbox->deliver(RustChecked{check()});
    });
  } else if (std::holds_alternative<ReleaseCheck>(follow_up)) {
    ++checks_running_;
    QThreadPool::globalInstance()->start([mailbox = mailbox_, check = engine_.latest_release] {
      Result<std::string> tag = check();
      UpdateChecked checked;
      if (tag) {
        checked.result.emplace<0>(std::move(*tag));
      } else {
        checked.result.emplace<1>(error_text(tag.error()));
      }
      mailbox->deliver(std::move(checked));
    });
  } else if (auto* progress = std::get_if<BuildProgress>(&follow_up)) {
    receiver_ = std::move(progress->receiver);
    if (receiver_) {
      receiver_->set_wake([mailbox = mailbox_] { mailbox->wake(); });
    }
  } else if (std::holds_alternative<Exit>(follow_up)) {
    exit_requested_ = true;
    if (exit_action_) {
      exit_action_();
    } else {
      QCoreApplication::exit(0);
    }
  }
}

void Runtime::scheduleRender() {
  if (!dirty_ || render_timer_.isActive()) return;
  const qint64 since = since_render_.isValid() ? since_render_.elapsed() : kFrameMs;
  render_timer_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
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
