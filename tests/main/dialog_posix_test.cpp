// "Choose ISO…" opens the file-open dialog modally; what it returns is stored, and nothing else is
// handled while it is open. Drives Qt's own dialog, which is what Linux shows without a desktop portal
// (Windows shows the system's dialog, which a test cannot reach).
#include <QFileDialog>
#include <QTimer>

#include "window_fixture.h"

namespace elvo::test {
namespace {

class DialogTest : public WindowTest {
 protected:
  // Runs `act` on the dialog once it is open; true when a file dialog did open.
  bool when_dialog_opens(std::function<void(QFileDialog&)> act) {
    auto seen = std::make_shared<bool>(false);
    auto poll = std::make_shared<std::function<void()>>();
    // Weak, so the poll does not own itself (a leak LeakSanitizer reports); it lives until we return.
    std::weak_ptr<std::function<void()>> again = poll;
    *poll = [seen, again, act] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        *seen = true;
        act(*dialog);
        return;
      }
      if (auto next = again.lock()) QTimer::singleShot(20, *next);
    };
    QTimer::singleShot(20, *poll);
    QTest::mouseClick(child<QPushButton>(runtime->window(), "chooseIso"), Qt::LeftButton);
    return *seen;
  }
};

TEST_F(DialogTest, ChosenDiscIsStoredAndShown) {
  start();
  const std::filesystem::path disc = home / "discs" / "Elvo (USA).iso";
  test::write_file(disc, "disc");
  bool titled = false;
  ASSERT_TRUE(when_dialog_opens([&](QFileDialog& dialog) {
    titled = dialog.windowTitle() == "Select your Elvo (USA) disc";
    EXPECT_EQ(dialog.nameFilters(), QStringList{"Disc image (*.iso)"});
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    dialog.selectFile(QString::fromStdString(disc.string()));
    QMetaObject::invokeMethod(&dialog, "accept");
  }));
  EXPECT_TRUE(titled);
  EXPECT_EQ(runtime->state().disc_path, disc);
  EXPECT_EQ(test::read_file(home / "elvo-launcher" / "disc-path"), disc.string());
  ASSERT_TRUE(wait_for([&] { return text_in(runtime->window(), "discLine") == QString::fromStdString("Disc: " + disc.string()); }));
}

TEST_F(DialogTest, CancelChangesNothingAndWritesNothing) {
  start();
  const LauncherState before = runtime->state();
  ASSERT_TRUE(when_dialog_opens([](QFileDialog& dialog) { dialog.reject(); }));
  EXPECT_EQ(runtime->state(), before);
  EXPECT_FALSE(std::filesystem::exists(home / "elvo-launcher" / "disc-path"));
}

TEST_F(DialogTest, ResultsOfBackgroundWorkWaitWhileTheDialogIsOpen) {
  start();
  ASSERT_EQ(runtime->state().busy, Activity::Checking);
  std::string rust_status_during_dialog;
  ASSERT_TRUE(when_dialog_opens([&](QFileDialog& dialog) {
    engine.rust_gate->open();
    engine.release_gate->open();
    // Both checks answer now; their messages must wait for the dialog.
    QTest::qWait(300);
    rust_status_during_dialog = runtime->state().rust_status;
    dialog.reject();
  }));
  EXPECT_EQ(rust_status_during_dialog, "Checking Rust…");
  ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
  EXPECT_EQ(runtime->state().rust_status, "Rust ready.");
  EXPECT_EQ(runtime->state().latest_tag, "v0.1.0");
}

}  // namespace
}  // namespace elvo::test
