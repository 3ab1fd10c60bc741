#include "main/window/focus_ring.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace elvo {
namespace {

constexpr qreal BUTTON_RADIUS = 2;  // the buttons' own corner radius

}  // namespace

FocusRing::FocusRing(QWidget* window, QAbstractScrollArea* area) : QFocusFrame(window), area_(area) {
  setObjectName(QStringLiteral("focusRing"));
  // Drawn over the content, but clicks go to what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void FocusRing::follow(QPushButton* button) {
  button->installEventFilter(this);
  // The button moves with its containers too (the main area scrolls its content).
  for (QWidget* w = button->parentWidget(); w && w != parentWidget(); w = w->parentWidget()) {
    w->installEventFilter(this);
  }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn:
      if (auto* button = qobject_cast<QPushButton*>(watched)) {
        target_ = button;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
          from_keyboard_ = true;
        } else if (reason == Qt::MouseFocusReason) {
          from_keyboard_ = false;
        }
        place();
      }
      break;
    case QEvent::FocusOut:
      if (watched == target_) {
        target_ = nullptr;
        hide();
      }
      break;
    case QEvent::KeyPress:
      if (watched == target_ && !from_keyboard_) {
        from_keyboard_ = true;
        place();
      }
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      if (target_) place();
      break;
    default:
      break;
  }
  return false;
}

void FocusRing::place() {
  if (!target_ || !from_keyboard_ || !target_->isVisible()) {
    hide();
    return;
  }
  QWidget* window = parentWidget();
  const QRect button(target_->mapTo(window, QPoint(0, 0)), target_->size());
  const QRect ring = button.adjusted(-MARGIN, -MARGIN, MARGIN, MARGIN);
  QRect allowed = window->rect();
  if (area_->isAncestorOf(target_)) {
    // Only around what the area shows: a side of the button that the area's edge cuts off has no outline.
    const QWidget* viewport = area_->viewport();
    const QRect view(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
    allowed = view.adjusted(button.left() >= view.left() ? -MARGIN : 0, button.top() >= view.top() ? -MARGIN : 0,
                            button.right() <= view.right() ? MARGIN : 0,
                            button.bottom() <= view.bottom() ? MARGIN : 0);
  }
  const QRect drawn = ring & allowed;
  if (drawn.isEmpty()) {
    hide();
    return;
  }
  setGeometry(ring);
  shown_ = drawn.translated(-ring.topLeft());
  // Above the content: the toolchain line lies right on "Get Rust", and its descenders would cross an
  // outline beneath it. Over them, the outline hides their ends; a band of background kept clear around
  // it would hide more and turn a "g" into a "q".
  raise();
  show();
  update();
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(shown_);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer(rect());
  QPainterPath path;
  path.addRoundedRect(outer, BUTTON_RADIUS + MARGIN, BUTTON_RADIUS + MARGIN);
  const QRectF inner = outer.adjusted(WIDTH, WIDTH, -WIDTH, -WIDTH);
  path.addRoundedRect(inner, BUTTON_RADIUS + GAP, BUTTON_RADIUS + GAP);
  // The text colour stands out against the window and against the buttons in both themes.
  painter.fillPath(path, palette().color(QPalette::WindowText));
  // The gap between outline and button is window background, whatever lies beneath.
  QPainterPath gap;
  gap.addRoundedRect(inner, BUTTON_RADIUS + GAP, BUTTON_RADIUS + GAP);
  gap.addRoundedRect(outer.adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN), BUTTON_RADIUS, BUTTON_RADIUS);
  painter.fillPath(gap, palette().color(QPalette::Window));
}

}  // namespace elvo
