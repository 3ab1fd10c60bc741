// The runner: owns the launcher state on the UI thread, runs each follow-up, keeps the window on view(state).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/follow_up.h"
#include "main/state.h"
#include "main/window/production_engine.h"

namespace elvo {

class MainWindow;
struct Mailbox;

class Runtime : public QObject {
  Q_OBJECT
 public:
  Runtime(std::filesystem::path app_data_folder, bool smoke_test, RuntimeEngine engine = production_engine());
  ~Runtime() override;

  // Boots, shows the window with the first screen and runs the first follow-up.
  void start();
  // Hands one message to update (UI thread); messages arriving while update runs wait their turn.
  void post(Message message);

  // Replaces what Exit does (ending the application's run loop); tests that keep running use it.
  void set_exit_action(std::function<void()> action) { exit_action_ = std::move(action); }

  MainWindow& window() { return *window_; }
  const LauncherState& state() const { return state_; }
  // True once update has answered Exit (the run loop has been told to end).
  bool exit_requested() const { return exit_requested_; }
  // True while a background check has not delivered its message.
  bool checks_running() const { return checks_running_ > 0; }
  // How many times a Screen has been applied (renders are coalesced to one per frame).
  int renders() const { return renders_; }
  // How many messages update has handled so far; may be read on any thread.
  std::uint64_t handled() const { return handled_.load(); }

 private:
  friend struct Mailbox;
  void pump();
  void drainChannel();
  void handle(Message message);
  void run(FollowUp follow_up);
  void scheduleRender();
  void render();

  std::filesystem::path app_data_folder_;
  bool smoke_test_;
  RuntimeEngine engine_;
  LauncherState state_;
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<Mailbox> mailbox_;
  // Messages waiting for update; those from the build's channel keep their places in it until handled.
  struct Pending {
    Message message;
    bool from_channel = false;
  };
  std::deque<Pending> pending_;
  std::shared_ptr<ProgressReceiver> receiver_;
  bool channel_ready_ = false;
  bool in_update_ = false;
  bool exit_requested_ = false;
  bool dirty_ = false;
  int checks_running_ = 0;
  int renders_ = 0;
  std::atomic<std::uint64_t> handled_{0};
  std::function<void()> exit_action_;
  QTimer drain_timer_;
  QTimer render_timer_;
  QElapsedTimer since_render_;
};

}  // namespace elvo
