#include "main/window/app_entry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/known_folders.h"
#include "main/window/message_box.h"
#include "main/window/runtime.h"
#include "main/window/style.h"
#include "main/window/toolkit_messages.h"

namespace elvo {
namespace {

// Qt sees no arguments of ours: options such as "-style" are not launcher switches.
struct ToolkitArgs {
  std::string program;
  char* argv[2];
  int argc = 1;
  explicit ToolkitArgs(const char* name) : program(name ? name : "elvo-launcher") {
    argv[0] = program.data();
    argv[1] = nullptr;
  }
};

// Ends at once: what we wrote reaches its files, and no destructor of the toolkit runs.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// Ends the process with `status` once everything of ours is closed. Qt 6.4's Wayland plugin can deadlock
// while closing its connection (one event thread exits with a read still prepared, the other then waits
// for it forever), which leaves a process without a window that never ends. Nothing after this point
// needs the toolkit, so on Wayland we leave without its teardown.
int leave_toolkit(int status) {
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) end_process(status);
  return status;
}

int show_no_data_folder(const char* program) {
  report_toolkit_messages(StartMode::MessageBox);
  ToolkitArgs args(program);
  QApplication app(args.argc, args.argv);
  toolkit_started();
  show_no_data_folder_box();
  return leave_toolkit(0);
}

}  // namespace

void show_no_data_folder_box() {
  show_information_box("Elvo Launcher", NO_DATA_FOLDER_TEXT);
}

bool smoke_test_requested(int argc, const char* const* argv) {
  return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == "--smoke-test";
}

SystemThemeWatchHandle set_up_application(QApplication& app) {
  // Wayland's app id: shells match it to the desktop entry for the window's name and icon. (X11 keeps
  // matching by WM_CLASS, the program's name.)
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.elvo_launcher.ElvoLauncher"));
  // One widget style everywhere, so the colours and sizes we set look alike on every system.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QApplication::setFont(default_font());
  apply_theme(app, current_system_theme());
  return watch_system_theme([&app](Theme theme) { apply_theme(app, theme); });
}

int launcher_main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : nullptr;
  const std::optional<std::filesystem::path> folder = local_app_data_folder();
  if (!folder) return show_no_data_folder(program);
  const bool smoke_test = smoke_test_requested(argc, argv);

  report_toolkit_messages(StartMode::Window);
  ToolkitArgs args(program);
  QApplication app(args.argc, args.argv);
  toolkit_started();
  int status = 0;
  {
    const SystemThemeWatchHandle theme = set_up_application(app);
    Runtime runtime(*folder, smoke_test);
    runtime.start();
    status = app.exec() == 0 ? 0 : 1;
    if (runtime.checks_running()) {
      // A check that is still running is abandoned; the thread pool would otherwise wait for it at exit.
      end_process(status);
    }
  }
  return leave_toolkit(status);
}

}  // namespace elvo
