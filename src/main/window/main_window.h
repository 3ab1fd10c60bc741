// The launcher's one window: the widget tree, built once, and the Screen applied to it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "main/screen.h"
#include "main/state.h"

class QFrame;
class QPushButton;
class QScrollArea;

namespace elvo {

class TextBlock;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // `send` receives each button's message and CloseRequested. In smoke-test mode the first showing of
  // the window is the close request and the close button sends nothing.
  MainWindow(bool smoke_test, std::function<void(Message)> send, QWidget* parent = nullptr);

  // Shows `screen`, touching only the widgets whose content changed.
  void apply(const Screen& screen);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* makeButton(const QString& label, const char* name, Message message);
  void keepLogAtEnd();
  void setUsable(QPushButton* button, bool enabled, bool shown);

  bool smoke_test_;
  bool shown_once_ = false;
  std::function<void(Message)> send_;
  bool log_follows_end_ = true;
  // The focused button that could no longer be pressed: the window holds the focus for it until it can be
  // pressed again, unless the user moves the focus meanwhile.
  QPointer<QPushButton> parked_;

  QScrollArea* main_area_;
  TextBlock* title_;
  TextBlock* rust_line_;
  QPushButton* get_rust_;
  TextBlock* disc_line_;
  QPushButton* choose_iso_;
  QPushButton* check_updates_;
  TextBlock* status_line_;
  QFrame* log_box_;
  QScrollArea* log_scroll_;
  TextBlock* log_view_;
  TextBlock* update_line_;
  QPushButton* update_and_build_;
  QPushButton* play_;
};

}  // namespace elvo
