// An outline around the button that has the keyboard focus, drawn outside the button so the button keeps
// its look. Like the system's focus cues it shows once the keyboard moves the focus, not after a click.
#pragma once

#include <QFocusFrame>
#include <QRect>

class QAbstractScrollArea;
class QPushButton;

namespace elvo {

// A QFocusFrame only so that screen readers leave it out; it places and draws itself.
class FocusRing : public QFocusFrame {
  Q_OBJECT
 public:
  static constexpr int GAP = 1;    // window background between the button and the outline
  static constexpr int WIDTH = 2;  // the outline's line width
  static constexpr int MARGIN = GAP + WIDTH;

  // Draws in `window`, beneath its content; buttons inside `area` are outlined only where it shows them.
  FocusRing(QWidget* window, QAbstractScrollArea* area);

  // Outlines `button` while it has the focus.
  void follow(QPushButton* button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QAbstractScrollArea* area_;
  QPushButton* target_ = nullptr;
  bool from_keyboard_ = false;
  QRect shown_;  // the part of the outline that may be drawn, in own coordinates
};

}  // namespace elvo
