// Qt reports a toolkit that cannot start (no display, no platform plugin) through qFatal, which aborts.
// We turn that into our own error line and exit status instead, and keep Qt's warnings of the start
// for the line's description. A fatal message after the start is about something else, so it is
// passed on as it is.
#include "main/window/toolkit_messages.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace elvo {
namespace {

StartMode g_start_mode = StartMode::Window;
bool g_starting = true;
std::string g_start_warnings;

// One line: a message that spans several is joined with blanks.
std::string one_line(const QString& message) {
  return message.trimmed().split(u'\n', Qt::SkipEmptyParts).join(u' ').toStdString();
}

[[noreturn]] void fail_to_start(const QString& message) {
  // Qt's warnings name the cause ("could not connect to display"); its fatal line only says it gave up.
  const std::string description =
      g_start_warnings.empty() ? message.split(u'\n').first().trimmed().toStdString() : g_start_warnings;
  if (g_start_mode == StartMode::MessageBox) {
    // No window can show the box: say it where we still can, with the status the box would have left.
    std::fprintf(stderr, "%s\n", NO_DATA_FOLDER_TEXT);
    std::fflush(stderr);
    std::_Exit(0);
  }
  std::fprintf(stderr, "Error: the window system cannot start: %s\n", description.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

[[noreturn]] void fail_later(const QString& message) {
  std::fprintf(stderr, "Error: %s\n", one_line(message).c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    if (g_starting) fail_to_start(message);
    fail_later(message);
  }
  if (g_starting) {
    if (!g_start_warnings.empty()) g_start_warnings += "; ";
    g_start_warnings += message.trimmed().toStdString();
    return;
  }
  const QString line = qFormatLogMessage(type, context, message);
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

}  // namespace

void report_toolkit_messages(StartMode mode) {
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

}  // namespace elvo
