// A fatal message of Qt's after the toolkit has started says what failed, whatever the start was for.
#include "main/window/toolkit_messages.h"

#include <gtest/gtest.h>

#include <QThread>

namespace elvo {
namespace {

TEST(ToolkitMessagesDeathTest, AFatalMessageAfterTheStartSaysWhatFailed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const StartMode mode : {StartMode::Window, StartMode::MessageBox}) {
    EXPECT_EXIT(
        {
          report_toolkit_messages(mode);
          toolkit_started();
          // A fatal of Qt's own: a thread object destroyed while its thread still runs.
          QThread running;
          running.start();
        },
        ::testing::ExitedWithCode(1), "^Error: QThread: Destroyed while thread .*is still running\n$")
        << (mode == StartMode::Window ? "window" : "message box");
  }
}

}  // namespace
}  // namespace elvo
