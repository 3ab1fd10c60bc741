// The application object as the launcher sets it up: the desktop entry's id names it to the desktop.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "window_fixture.h"

namespace elvo::test {
namespace {

TEST(AppEntry, TheDesktopFileNameIsTheDesktopEntrysId) {
  gui_app();
  // packaging/linux/io.github.elvo_launcher.ElvoLauncher.desktop; Wayland shells match the app id to it.
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "io.github.elvo_launcher.ElvoLauncher");
}

}  // namespace
}  // namespace elvo::test
