#include "main/window/app_entry.h"

#include <QApplication>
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

int show_no_data_folder(const char* program) {
  report_toolkit_messages(StartMode::MessageBox);
  ToolkitArgs args(program);
  QApplication app(args.argc, args.argv);
  toolkit_started();
  show_no_data_folder_box();
  return 0;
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
  const SystemThemeWatchHandle theme = set_up_application(app);

  Runtime runtime(*folder, smoke_test);
  runtime.start();
  const int status = app.exec() == 0 ? 0 : 1;
  if (runtime.checks_running()) {
    // A check that is still running is abandoned; the thread pool would otherwise wait for it at exit.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace elvo
