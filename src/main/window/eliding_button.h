// A push button whose label, where it does not fit the part of the button that shows, ends in "…" instead
// of being cut on both sides. Its text stays the whole label: screen readers read it, and the tooltip
// offers it while the label is shortened.
#pragma once

#include <QPushButton>
#include <QRect>

namespace elvo {

class ElidingButton : public QPushButton {
  Q_OBJECT
 public:
  ElidingButton(const QString& label, QWidget* parent = nullptr);

  // The label as it is drawn: the whole text, or its start followed by "…".
  QString shownText() const;

  // The part of the button's width its containers leave on view (the main area's edge may cut it), in
  // its own coordinates and at its full height: scrolling up and down changes no label.
  QRect shownRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect labelRect() const;
};

}  // namespace elvo
