#include "main/app_entry.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/known_folders.h"
#include "main/message_box.h"
#include "main/runtime.h"
#include "main/style.h"

namespace elvo {
namespace {

constexpr auto kNoDataFolder = "Cannot locate your user data directory.";

// Qt reports a toolkit that cannot start (no display, no platform plugin) through qFatal, which aborts.
// We turn that into our own error line and exit status instead, and keep Qt's warnings of the start
// for the line's description.
enum class StartMode { Window, MessageBox };
StartMode g_start_mode = StartMode::Window;
bool g_starting = true;
std::string g_start_warnings;

[[noreturn]] void fail_to_start(const QString& message) {
  // Qt's warnings name the cause ("could not connect to display"); its fatal line only says it gave up.
  const std::string description =
      g_start_warnings.empty() ? message.split(u'\n').first().trimmed().toStdString() : g_start_warnings;
  if (g_start_mode == StartMode::MessageBox) {
    // No window can show the box: say it where we still can, with the status the box would have left.
    std::fprintf(stderr, "%s\n", kNoDataFolder);
    std::fflush(stderr);
    std::_Exit(0);
  }
  std::fprintf(stderr, "Error: the window system cannot start: %s\n", description.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) fail_to_start(message);
  if (g_starting) {
    if (!g_start_warnings.empty()) g_start_warnings += "; ";
    g_start_warnings += message.trimmed().toStdString();
    return;
  }
  const QString line = qFormatLogMessage(type, context, message);
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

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

void start_toolkit_quietly(StartMode mode) {
  g_start_mode = mode;
  g_starting = true;
  qInstallMessageHandler(message_handler);
}

void toolkit_started() {
  g_starting = false;
  // What Qt said while starting was not fatal: let it be seen as Qt would have shown it.
  if (!g_start_warnings.empty()) std::fprintf(stderr, "%s\n", g_start_warnings.c_str());
  g_start_warnings.clear();
}

int show_no_data_folder(const char* program) {
  start_toolkit_quietly(StartMode::MessageBox);
  ToolkitArgs args(program);
  QApplication app(args.argc, args.argv);
  toolkit_started();
  show_no_data_folder_box();
  return 0;
}

}  // namespace

void show_no_data_folder_box() {
  show_information_box("Elvo Launcher", kNoDataFolder);
}

bool smoke_test_requested(int argc, const char* const* argv) {
  return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == "--smoke-test";
}

SystemThemeWatchHandle set_up_application(QApplication& app) {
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

  start_toolkit_quietly(StartMode::Window);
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
