// The Windows build's window under Wine: the real checks over HTTPS and the fake MinGW toolchain, the
// "Check for updates" button, screenshots for a person to look at, and the dark-mode preference from
// the registry with its WM_SETTINGCHANGE broadcast.
#include <windows.h>

#include <QFrame>

#include "main/window/style.h"
#include "main/window/system_theme.h"
#include "support/https_server.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

constexpr const char* LATEST = "/repos/brannholt/elvo-decomp/releases/latest";
constexpr wchar_t PERSONALIZE[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Sets AppsUseLightTheme (nullopt removes it) and puts the old value back when it goes.
class ScopedAppsTheme {
 public:
  // Reads the old value before writing the new one. If there is none, previous_ stays empty and
  // the destructor removes the value again.
  explicit ScopedAppsTheme(std::optional<DWORD> value) {
    DWORD old = 0, size = sizeof old;
    if (RegGetValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &old, &size) ==
        ERROR_SUCCESS)
      previous_ = old;
    set(value);
  }
  ~ScopedAppsTheme() { set(previous_); }
  // Static, so a test can change the value midway while an earlier ScopedAppsTheme still holds the
  // original and restores it at the end of the scope.
  static void set(std::optional<DWORD> value) {
    if (value) {
      RegSetKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme", REG_DWORD, &*value, sizeof *value);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme");
    }
  }

 private:
  std::optional<DWORD> previous_;
};

// WM_SETTINGCHANGE carries the name of the changed area in its LPARAM. The call waits for the
// receiving windows, at most 2000 ms for each, and does not wait for one that hangs.
void broadcast_setting_change(const wchar_t* area) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area), SMTO_ABORTIFHUNG, 2000,
                      &ignored);
}

TEST(WindowWindows, CheckForUpdatesOverHttpsWithTheMinGWToolchainThenScreenshots) {
  gui_app();
  test::TempDir home;
  test::HttpsServer server;
  server.on_get(LATEST, test::Reply{200, {{"Content-Type", "application/json"}}, R"({"tag_name": "v0.2.0"})", {}, {}});
  server.start();
  // The record names folder 0 and tag v0.1.0, which matches the folder the game file goes into
  // below. The tag is what the release answers are compared with.
  test::write_file(home / "elvo-launcher" / "installed", "0 v0.1.0\n");
  // Play is never clicked in this test, so plain text can stand in for the program.
  test::write_file(home / "elvo-launcher" / "0" / "elvo-windows-x86_64.exe", "a game");
  test::write_file(home / "Elvo (USA).iso", "disc");
  test::write_file(home / "elvo-launcher" / "disc-path", (home / "Elvo (USA).iso").string());

  Runtime runtime(home.path(), false, production_engine(server.endpoints()));
  runtime.set_exit_action([] {});
  runtime.start();
  MainWindow& w = runtime.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.windowTitle(), "Elvo Launcher");
  ASSERT_TRUE(wait_for([&] { return runtime.state().busy == Activity::Idle; }, 60000));
  ASSERT_TRUE(wait_for([&] { return child<TextBlock>(w, "updateLine")->isVisible(); }, 60000));
  EXPECT_EQ(text_in(w, "rustLine"), "Rust ready.");
  EXPECT_EQ(text_in(w, "updateLine"), "New version available: v0.2.0");
  EXPECT_EQ(text_in(w, "discLine"), QString::fromStdString("Disc: " + (home / "Elvo (USA).iso").string()));
  EXPECT_EQ(server.request_count(LATEST), 1);

  // The release is published meanwhile as the installed one: the button asks again.
  server.on_get(LATEST, test::Reply{200, {{"Content-Type", "application/json"}}, R"({"tag_name": "v0.1.0"})", {}, {}});
  QPushButton* check = child<QPushButton>(w, "checkForUpdates");
  ASSERT_TRUE(wait_for([&] { return check->isEnabled(); }));
  QTest::mouseClick(check, Qt::LeftButton);
  // Both conditions are needed: Idle alone could hold before the new check has begun, and a count
  // of 2 is reached while the answer is still being processed.
  ASSERT_TRUE(wait_for([&] { return server.request_count(LATEST) == 2 && runtime.state().busy == Activity::Idle; }, 60000));
  ASSERT_TRUE(wait_for([&] { return text_in(w, "updateLine") == "Up to date: v0.1.0"; }));
  EXPECT_TRUE(child<QPushButton>(w, "play")->isEnabled());
  EXPECT_TRUE(child<QPushButton>(w, "updateAndBuild")->isEnabled());

  // Sets the look directly, without the registry, so both pictures come out whatever the system
  // preference is.
  apply_theme(gui_app(), Theme::Light);
  QTest::qWait(50);
  const auto light = save_screenshot(w, "window-windows-light.png");
  apply_theme(gui_app(), Theme::Dark);
  QTest::qWait(50);
  const auto dark = save_screenshot(w, "window-windows-dark.png");
  // A point 3 pixels in from the corner shows the plain window background, which must have the
  // dark colour.
  EXPECT_EQ(w.grab().toImage().pixelColor(3, 3).rgb(), QColor(0x2B, 0x2D, 0x31).rgb());
  // The application object is shared by every test in the process, so the dark look must not stay
  // behind.
  apply_theme(gui_app(), Theme::Light);
  // A rough check that a real picture was written; file_size throws if the file does not exist.
  EXPECT_TRUE(std::filesystem::file_size(light) > 1000);
  EXPECT_TRUE(std::filesystem::file_size(dark) > 1000);
}

TEST(SystemThemeWindows, AppsUseLightThemeDecidesAndNoValueIsLight) {
  gui_app();
  {
    // Each case restores the registry when its scope ends, so the next one starts from the
    // original value and not from this one.
    ScopedAppsTheme dark(0);
    EXPECT_EQ(current_system_theme(), Theme::Dark);
  }
  {
    ScopedAppsTheme light(1);
    EXPECT_EQ(current_system_theme(), Theme::Light);
  }
  ScopedAppsTheme none(std::nullopt);
  EXPECT_EQ(current_system_theme(), Theme::Light);
}

TEST(SystemThemeWindows, TheImmersiveColorSetBroadcastReportsAChange) {
  gui_app();
  // Starts from light, so that the switch to 0 below is a real change.
  ScopedAppsTheme light(1);
  QWidget top_level;  // the broadcast goes to top-level windows
  top_level.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top_level));
  std::vector<Theme> seen;
  SystemThemeWatchHandle watch = watch_system_theme([&](Theme theme) { seen.push_back(theme); });

  // The registry already says dark here, yet nothing may be reported until a broadcast names the
  // right area.
  ScopedAppsTheme::set(0);
  broadcast_setting_change(L"Policy");  // another setting: nothing to report
  // Silence cannot be waited for as a condition, so a fixed time is given for a wrong report to
  // arrive.
  QTest::qWait(100);
  EXPECT_TRUE(seen.empty());
  broadcast_setting_change(L"ImmersiveColorSet");
  ASSERT_TRUE(wait_for([&] { return !seen.empty(); }, 5000));
  EXPECT_EQ(seen, std::vector<Theme>{Theme::Dark});

  ScopedAppsTheme::set(1);
  broadcast_setting_change(L"ImmersiveColorSet");
  ASSERT_TRUE(wait_for([&] { return seen.size() == 2; }, 5000));
  EXPECT_EQ(seen.back(), Theme::Light);

  watch.reset();  // no calls after the handle is gone
  // Changes the value once more, so a watch that was still alive would have something to report.
  ScopedAppsTheme::set(0);
  broadcast_setting_change(L"ImmersiveColorSet");
  QTest::qWait(200);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace elvo::test
