// The preference from the desktop portal's Settings interface, which every desktop on Linux serves.
#include "main/window/system_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

namespace elvo {
namespace {

constexpr auto PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
constexpr auto PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr auto PORTAL_INTERFACE = "org.freedesktop.portal.Settings";
constexpr auto PORTAL_NAMESPACE = "org.freedesktop.appearance";
constexpr auto PORTAL_KEY = "color-scheme";
// A portal that is being started on demand answers within this; a missing one answers at once.
constexpr int READ_TIMEOUT_MS = 1500;

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
Theme theme_from(QVariant value) {
  while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  return ok && scheme == 1 ? Theme::Dark : Theme::Light;
}

QDBusMessage read_setting(QDBusConnection& bus, const char* method) {
  QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, PORTAL_INTERFACE, method);
  call << QString::fromLatin1(PORTAL_NAMESPACE) << QString::fromLatin1(PORTAL_KEY);
  return bus.call(call, QDBus::Block, READ_TIMEOUT_MS);
}

bool has_value(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

}  // namespace

struct SystemThemeWatch : QObject {
  Q_OBJECT
 public:
  explicit SystemThemeWatch(std::function<void(Theme)> changed) : changed_(std::move(changed)) {}

 public slots:
  void settingChanged(const QString& name_space, const QString& key, const QDBusVariant& value) {
    if (name_space == QLatin1String(PORTAL_NAMESPACE) && key == QLatin1String(PORTAL_KEY)) changed_(theme_from(value.variant()));
  }

 private:
  std::function<void(Theme)> changed_;
};

void SystemThemeWatchDeleter::operator()(SystemThemeWatch* watch) const { delete watch; }

Theme current_system_theme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Theme::Light;
  // ReadOne is the current method; older portals only have Read, which wraps the value once more.
  QDBusMessage reply = read_setting(bus, "ReadOne");
  if (reply.type() == QDBusMessage::ErrorMessage &&
      reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
    reply = read_setting(bus, "Read");
  }
  return has_value(reply) ? theme_from(reply.arguments().first()) : Theme::Light;
}

SystemThemeWatchHandle watch_system_theme(std::function<void(Theme)> changed) {
  SystemThemeWatchHandle watch(new SystemThemeWatch(std::move(changed)));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // Any sender on the portal's path: the portal may start or restart after us.
    bus.connect(QString(), PORTAL_PATH, PORTAL_INTERFACE, "SettingChanged", watch.get(),
                SLOT(settingChanged(QString, QString, QDBusVariant)));
  }
  return watch;
}

}  // namespace elvo

#include "system_theme_posix.moc"
