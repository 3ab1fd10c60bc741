// A fatal message of Qt's after the toolkit has started says what failed, whatever the start was for.
#include "main/window/toolkit_messages.h"

#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <thread>

namespace elvo {
namespace {

// A thread that only sleeps (QThread::create's would wait for it on destruction).
struct SleepingThread : QThread {
  void run() override { std::this_thread::sleep_for(std::chrono::seconds(30)); }
};

TEST(ToolkitMessagesDeathTest, AFatalMessageAfterTheStartSaysWhatFailed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const StartMode mode : {StartMode::Window, StartMode::MessageBox}) {
    EXPECT_EXIT(
        {
          report_toolkit_messages(mode);
          toolkit_started();
          // A fatal of Qt's own: a thread object destroyed while its thread still runs. The thread only
          // sleeps: a default thread would start an event loop, whose own warning (no application
          // object) races with the fatal.
          SleepingThread running;
          running.start();
        },
        ::testing::ExitedWithCode(1), "^Error: QThread: Destroyed while thread .*is still running\n$")
        << (mode == StartMode::Window ? "window" : "message box");
  }
}

}  // namespace
}  // namespace elvo
