// Window tests that rest on Linux parts: the xdg-open browser opener and Qt's own message box
// (Windows shows MessageBoxW).
#include <QCloseEvent>
#include <QFrame>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>

#include "install/stored_files.h"
#include "main/update.h"
#include "support/fake_program.h"
#include "support/scoped_env.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

TEST_F(WindowTest, GetRustThatCannotOpenTheBrowserSaysSoInTheStatus) {
  // The fake exits with 4, the code the status text must carry. Its folder comes first in PATH, so
  // it is found ahead of a real xdg-open in /usr/bin.
  test::write_shell_program(home / "bin" / "xdg-open", "exit 4\n");
  test::ScopedEnv path("PATH", (home / "bin").string() + ":/usr/bin:/bin");
  engine.missing = {"rustc"};
  start();
  // Only the toolchain gate opens; the release check stays held, and the button must show without
  // its answer.
  engine.rust_gate->open();
  ASSERT_TRUE(wait_for([&] { return button("getRust")->isVisible(); }));
  QTest::mouseClick(button("getRust"), Qt::LeftButton);
  const QString expected = "Open https://rustup.rs/ in your browser: xdg-open failed (exit code: 4)";
  EXPECT_TRUE(wait_for([&] { return text_in(window(), "statusLine") == expected; }))
      << text_in(window(), "statusLine").toStdString();
}

TEST_F(WindowTest, NoDataFolderBoxHasItsTitleTextIconAndOneButton) {
  gui_app();
  bool seen = false;
  // Queued before the box opens: the modal box blocks show_no_data_folder_box(), so this lambda
  // can only run from the box's own event loop.
  QTimer::singleShot(100, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->windowTitle(), "Elvo Launcher");
    EXPECT_EQ(box->text(), "Cannot locate your user data directory.");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->parentWidget(), nullptr);
    // Ends the modal loop; without the click the call below would not return.
    box->button(QMessageBox::Ok)->click();
  });
  show_no_data_folder_box();
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace elvo::test

// threaded-test: the tsan stage builds and runs this file.
