// The chosen disc image under Wine: the file dialog's answer becomes a path with backslashes, and that
// form is what "disc-path" holds and the disc line shows, as the "Log:" line shows its path.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include <QDir>
#include <QString>

#include "engine_services.h"
#include "main/update.h"
#include "main/view.h"
#include "main/window/disc_dialog.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;

// The toolkit's form of a Windows path, as its file dialog answers.
QString toolkit_form(const fs::path& path) {
  return QDir::fromNativeSeparators(QString::fromStdWString(path.native()));
}

TEST(DiscDialogWindows, TheChosenPathIsStoredAndShownWithBackslashes) {
  test::TempDir root;
  const fs::path data_dir = root / "elvo-launcher";
  const fs::path disc = root / "discs" / "Elvo (USA).iso";
  test::write_file(disc, "disc image");
  fs::create_directories(data_dir);
  ASSERT_TRUE(toolkit_form(disc).contains('/'));

  const IsoChoice choice = iso_choice_from(toolkit_form(disc));
  ASSERT_TRUE(std::holds_alternative<fs::path>(choice));
  EXPECT_EQ(std::get<fs::path>(choice).native(), disc.native());
  EXPECT_EQ(std::get<fs::path>(choice).native().find(L'/'), std::wstring::npos);

  test::Desktop desktop;
  desktop.dialog_answer = choice;
  Services services = test::engine_services(desktop);
  LauncherState state;
  state.data_dir = data_dir;
  ASSERT_EQ(update(state, ChooseIso{}, services), FollowUp(Nothing{}));
  EXPECT_EQ(state.status, "");
  EXPECT_EQ(state.disc_path.native(), disc.native());
  EXPECT_EQ(test::read_file(data_dir / "disc-path"), disc.string());
  EXPECT_EQ(view(state).disc_line, "Disc: " + disc.string());
  EXPECT_EQ(disc_image_path(data_dir)->native(), disc.native());
}

// Waits for the native dialog titled `title`, types `file` into its name box and presses Open, as a user
// would (Qt keeps a hidden window of the same title, so the dialog class is named too). Gives up after a
// minute, so that a dialog that never comes shows as a failure, not as a hang.
void answer_dialog(const std::wstring& title, const std::wstring& file) {
  HWND dialog = nullptr;
  for (int tries = 0; dialog == nullptr; ++tries) {
    if (tries == 1200) return;
    Sleep(50);
    dialog = FindWindowW(L"#32770", title.c_str());
  }
  // The name box is the one visible edit control.
  HWND edit = nullptr;
  for (int tries = 0; edit == nullptr; ++tries) {
    if (tries == 1200) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    Sleep(50);
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM found) -> BOOL {
          wchar_t name[32];
          GetClassNameW(child, name, 32);
          if (std::wstring_view(name) != L"Edit" || !IsWindowVisible(child)) return TRUE;
          *reinterpret_cast<HWND*>(found) = child;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&edit));
  }
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

// The dialog itself, typed into as a user would: its answer reaches the launcher with backslashes.
TEST(DiscDialogWindows, TheRealDialogAnswersWithBackslashes) {
  test::gui_app();
  test::TempDir root;
  const fs::path disc = root / "Elvo (USA).iso";
  test::write_file(disc, "disc image");
  std::thread user(answer_dialog, std::wstring(L"Select your Elvo (USA) disc"), disc.native());
  const IsoChoice choice = choose_iso_file("Select your Elvo (USA) disc", "Disc image", "*.iso");
  user.join();
  ASSERT_TRUE(std::holds_alternative<fs::path>(choice));
  EXPECT_EQ(std::get<fs::path>(choice).native(), disc.native());
}

}  // namespace
}  // namespace elvo
