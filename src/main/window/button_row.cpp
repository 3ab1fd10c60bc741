#include "main/window/button_row.h"

#include <QEvent>
#include <QPushButton>
#include <algorithm>

namespace elvo {

ButtonRow::ButtonRow(int gap, QWidget* parent) : QWidget(parent), gap_(gap) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ButtonRow::addButton(QPushButton* button) {
  button->setParent(this);
  buttons_.push_back(button);
  updateGeometry();
  place();
}

QSize ButtonRow::sizeHint() const {
  int width = 0;
  int height = 0;
  bool first = true;
  for (const QPushButton* button : buttons_) {
    if (button->isHidden()) continue;
    const QSize hint = button->sizeHint();
    width += hint.width() + (first ? 0 : gap_);
    height = std::max(height, hint.height());
    first = false;
  }
  return {width, height};
}

// No width of its own, so the column around it may be as narrow as the window.
QSize ButtonRow::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool ButtonRow::event(QEvent* event) {
  // A button shown, hidden or relabelled: the row has no layout, so it hears of it here.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
    return true;
  }
  return QWidget::event(event);
}

void ButtonRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  // The buttons keep their size, but how much of them the row shows changed, and so their labels.
  for (QPushButton* button : buttons_) button->update();
}

void ButtonRow::place() {
  int x = 0;
  for (QPushButton* button : buttons_) {
    if (button->isHidden()) continue;
    const QSize hint = button->sizeHint();
    button->setGeometry(x, 0, hint.width(), hint.height());
    x += hint.width() + gap_;
  }
}

}  // namespace elvo
