// The start-up peer: the smallest Qt window program that opens and closes the way the launcher's smoke
// test does (title, 540 × 400, the first showing ends the run through a queued call). With "--text" it
// also shows one line of text, so the font machinery every real window needs is part of the peer.
#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>
#include <QWidget>
#include <string_view>

namespace {

class Window : public QWidget {
 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool with_text = argc > 1 && std::string_view(argv[1]) == "--text";
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle(QStringLiteral("Elvo Launcher"));
  window.resize(540, 400);
  if (with_text) (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("Elvo Launcher")));
  window.show();
  return app.exec();
}
