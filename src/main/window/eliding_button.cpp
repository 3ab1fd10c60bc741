#include "main/window/eliding_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace elvo {

ElidingButton::ElidingButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {}

QRect ElidingButton::shownRect() const {
  // Each container clips to its own rectangle (the main area's viewport among them).
  int left = 0;
  int right = width();
  int offset = 0;
  for (const QWidget* w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
    offset += w->x();
    left = std::max(left, -offset);
    right = std::min(right, w->parentWidget()->width() - offset);
  }
  return {left, 0, std::max(right - left, 0), height()};
}

QRect ElidingButton::labelRect() const {
  // The label keeps the padding inside what shows: a button the edge cuts is a narrower button there.
  QStyleOptionButton option;
  initStyleOption(&option);
  option.rect = shownRect();
  return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

QString ElidingButton::shownText() const {
  const QString label = text();
  const int room = labelRect().width();
  if (fontMetrics().horizontalAdvance(label) <= room) return label;
  // A sliver too narrow even for the ellipsis shows no label rather than a cut one.
  if (fontMetrics().horizontalAdvance(u'…') > room) return {};
  return fontMetrics().elidedText(label, Qt::ElideRight, room);
}

void ElidingButton::paintEvent(QPaintEvent*) {
  const QString shown = shownText();
  // Asked for on hover only, so kept up to date where the label is drawn.
  const QString tip = shown == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  painter.drawControl(QStyle::CE_PushButtonBevel, option);
  option.text = shown;
  option.rect = labelRect();
  painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

}  // namespace elvo
