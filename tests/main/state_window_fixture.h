// A launcher window on the real display, shown straight from a state: no runtime, the messages collected.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "main/view.h"
#include "window_fixture.h"

namespace elvo::testing {

class StateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_app();
    window = std::make_unique<MainWindow>(false, [this](Message message) { sent.push_back(std::move(message)); });
    state.data_dir = "/nowhere/elvo-launcher";
    state.rust_status = "Rust ready.";
    state.rust_ok = true;
    state.latest_tag = "v0.1.0";
    show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  void show() {
    window->apply(view(state, [](const std::filesystem::path&) { return true; }));
    window->show();
    QTest::qWait(20);
  }

  // The rectangle of the widget named `name` in the window's coordinates.
  QRect rect_of(const char* name) {
    auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget ? QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()) : QRect();
  }

  std::unique_ptr<MainWindow> window;
  std::vector<Message> sent;
  LauncherState state;
};

}  // namespace elvo::testing
