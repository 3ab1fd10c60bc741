// A private session bus (our own dbus-daemon) with a desktop portal whose Settings the test controls.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <atomic>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace elvo::test {

// The Settings interface as xdg-desktop-portal serves it, for the appearance colour scheme only.
class FakeSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  std::atomic<uint> scheme{0};
  std::atomic<bool> has_read_one{true};

 public slots:
  QDBusVariant ReadOne(const QString& name_space, const QString& key, const QDBusMessage& message) {
    if (!has_read_one) {
      // An older portal: the method does not exist.
      sendError(message, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
      return {};
    }
    return lookup(name_space, key, message);
  }
  QDBusVariant Read(const QString& name_space, const QString& key, const QDBusMessage& message) {
    // Read wraps the value in one more variant.
    return QDBusVariant(QVariant::fromValue(lookup(name_space, key, message)));
  }

 public:
  QDBusConnection* connection = nullptr;

 private:
  QDBusVariant lookup(const QString& name_space, const QString& key, const QDBusMessage& message) {
    if (name_space != "org.freedesktop.appearance" || key != "color-scheme") {
      sendError(message, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      return {};
    }
    return QDBusVariant(QVariant::fromValue(scheme.load()));
  }
  void sendError(const QDBusMessage& message, const char* name, const char* text) {
    message.setDelayedReply(true);
    connection->send(message.createErrorReply(QString::fromLatin1(name), QString::fromLatin1(text)));
  }
};

// Owns the daemon process, the portal's own connection and the thread that answers its calls.
class PortalBus {
 public:
  // Starts the daemon and points this process's session bus at it; call before the application exists.
  void start_daemon() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Nothing of the test runner's: a daemon left behind by a crashed test must not hold its output open.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char program[] = "dbus-daemon";
    char session[] = "--session";
    char nofork[] = "--nofork";
    char print[] = "--print-address=1";
    char* argv[] = {program, session, nofork, print, nullptr};
    posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string address;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(out[0]);
    address_ = address;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  // Serves the portal from its own thread, so the launcher's blocking calls on the UI thread get answers.
  bool serve_portal() {
    connection_ = new QDBusConnection(
        QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("fake-portal")));
    if (!connection_->isConnected()) return false;
    settings.connection = connection_;
    thread_.start();
    settings.moveToThread(&thread_);
    if (!connection_->registerObject("/org/freedesktop/portal/desktop", &settings,
                                     QDBusConnection::ExportAllSlots)) {
      return false;
    }
    return connection_->registerService("org.freedesktop.portal.Desktop");
  }

  // Announces a new colour scheme as the portal does when the user switches.
  void announce(uint scheme) {
    settings.scheme = scheme;
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "SettingChanged");
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    connection_->send(signal);
  }

  void unregister() { connection_->unregisterService("org.freedesktop.portal.Desktop"); }
  bool reregister() { return connection_->registerService("org.freedesktop.portal.Desktop"); }

  void stop() {
    thread_.quit();
    thread_.wait();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  FakeSettings settings;

 private:
  pid_t pid_ = 0;
  std::string address_;
  QDBusConnection* connection_ = nullptr;
  QThread thread_;
};

}  // namespace elvo::test
