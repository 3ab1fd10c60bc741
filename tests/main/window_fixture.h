// The window tests' one fixture: the application object, widget look-ups, and a launcher window on the
// real display, either run by a Runtime over a paced engine or shown straight from a state.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/view.h"
#include "main/window/app_entry.h"
#include "main/window/main_window.h"
#include "main/window/runtime.h"
#include "main/window/text_block.h"
#include "paced_engine.h"
#include "support/temp_dir.h"

namespace elvo::test {

// Created on first use, set up as the launcher sets up its own, and kept for the whole process (Qt allows one).
inline QApplication& gui_app() {
  static int argc = 1;
  static char name[] = "elvo-window-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* created = new QApplication(argc, argv);
    static SystemThemeWatchHandle theme = set_up_application(*created);
    return created;
  }();
  return *app;
}

// The widget named `name` inside `root` (fails the test when missing).
template <typename W>
W* child(QWidget& root, const char* name) {
  W* found = root.findChild<W*>(QString::fromLatin1(name));
  if (!found) ADD_FAILURE() << "no widget named " << name;
  return found;
}

inline QString text_in(QWidget& root, const char* name) {
  auto* text = child<TextBlock>(root, name);
  return text ? text->text() : QString();
}

inline bool wait_for(const std::function<bool()>& condition, int timeout_ms = 15000) {
  return QTest::qWaitFor(condition, timeout_ms);
}

// Writes a picture of `widget` into the test build folder and returns its path.
inline std::filesystem::path save_screenshot(QWidget& widget, const std::string& file_name) {
  const std::filesystem::path path = std::filesystem::path(ELVO_TEST_BINARY_DIR) / file_name;
  widget.grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

// A real Runtime over a paced engine, in a temporary home.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { gui_app(); }
  void TearDown() override {
    engine.open_all();
    runtime.reset();
  }

  // A disc image that exists, chosen in an earlier run.
  void choose_existing_disc() {
    disc = home / "Elvo (USA).iso";
    test::write_file(disc, "disc");
    test::write_file(home / "elvo-launcher" / "disc-path", disc.string());
  }

  Runtime& start() { return start(engine.make()); }
  Runtime& start(RuntimeEngine made) {
    runtime = std::make_unique<Runtime>(home.path(), false, std::move(made));
    runtime->set_exit_action([] {});
    runtime->start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&runtime->window()));
    return *runtime;
  }

  // Lets both checks answer and waits until the window shows the result.
  void finish_checks() {
    engine.rust_gate->open();
    engine.release_gate->open();
    ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
    ASSERT_TRUE(wait_for([&] { return child<TextBlock>(window(), "updateLine")->isVisible(); }));
  }

  MainWindow& window() { return runtime->window(); }
  QPushButton* button(const char* name) { return child<QPushButton>(window(), name); }

  test::TempDir home;
  std::filesystem::path disc;
  PacedEngine engine;
  std::unique_ptr<Runtime> runtime;
};

// A window shown straight from a state: no runtime, the messages collected.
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

}  // namespace elvo::test
