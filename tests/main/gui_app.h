// The one application object of a window test process, set up as the launcher sets up its own.
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <string>

#include "main/window/app_entry.h"

namespace elvo::testing {

// Created on first use and kept for the whole process (Qt allows one per process).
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

// Writes a picture of `widget` into the test build folder and returns its path.
inline std::filesystem::path save_screenshot(QWidget& widget, const std::string& file_name) {
  const std::filesystem::path path = std::filesystem::path(ELVO_TEST_BINARY_DIR) / file_name;
  widget.grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

}  // namespace elvo::testing
