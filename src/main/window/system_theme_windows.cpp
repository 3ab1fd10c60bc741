// The preference from the registry value Windows itself keeps for apps, followed through the
// WM_SETTINGCHANGE "ImmersiveColorSet" broadcast that every top-level window receives.
#include "main/window/system_theme.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

namespace elvo {
namespace {

constexpr wchar_t PERSONALIZE[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

}  // namespace

struct SystemThemeWatch : QAbstractNativeEventFilter {
  explicit SystemThemeWatch(std::function<void(Theme)> changed) : changed_(std::move(changed)) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_SETTINGCHANGE || msg->lParam == 0) return false;
    if (std::wstring_view(reinterpret_cast<const wchar_t*>(msg->lParam)) != L"ImmersiveColorSet") return false;
    // Every window gets the broadcast; tell only real changes.
    const Theme now = current_system_theme();
    if (now != last_) {
      last_ = now;
      changed_(now);
    }
    return false;
  }

  std::function<void(Theme)> changed_;
  Theme last_ = current_system_theme();
};

void SystemThemeWatchDeleter::operator()(SystemThemeWatch* watch) const {
  if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(watch);
  delete watch;
}

Theme current_system_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  // Missing key or value (older Windows, Wine): no preference, so light.
  if (RegGetValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) !=
      ERROR_SUCCESS) {
    return Theme::Light;
  }
  return light == 0 ? Theme::Dark : Theme::Light;
}

SystemThemeWatchHandle watch_system_theme(std::function<void(Theme)> changed) {
  SystemThemeWatchHandle watch(new SystemThemeWatch(std::move(changed)));
  if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(watch.get());
  return watch;
}

}  // namespace elvo
