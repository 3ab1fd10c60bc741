// A row of natural-width buttons that asks its parent for no width: in a window narrower than the row the
// buttons keep their size and reach past the edge, while the texts around them still wrap at the window.
#pragma once

#include <QWidget>
#include <vector>

class QPushButton;

namespace elvo {

class ButtonRow : public QWidget {
  Q_OBJECT
 public:
  // `gap` in logical pixels between neighbouring shown buttons.
  explicit ButtonRow(int gap, QWidget* parent = nullptr);

  // Places `button` after the ones added before; the row becomes its parent.
  void addButton(QPushButton* button);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  int gap_;
  std::vector<QPushButton*> buttons_;
};

}  // namespace elvo
