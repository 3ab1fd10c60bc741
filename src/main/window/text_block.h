// A wrapping text with a fixed line height (the toolkit's labels cannot set one), read by screen readers
// through the toolkit's text interface and announced to them when it changes.
#pragma once

#include <QAccessible>
#include <QFont>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class QTextLayout;

namespace elvo {

class TextBlock : public QWidget {
  Q_OBJECT
 public:
  // `line_height` in logical pixels; `centred` centres each line; `bottom_anchored` puts the text
  // against the bottom edge when the widget is taller than the text.
  TextBlock(const QFont& font, qreal line_height, bool centred, bool bottom_anchored, QWidget* parent = nullptr);
  ~TextBlock() override;

  // Replaces the text (line feeds start new lines); does nothing when it is unchanged.
  void setText(const QString& text);
  const QString& text() const { return text_; }

  // How many lines the text takes at `width` (wrapped at word boundaries, or anywhere for long words).
  int lineCount(int width) const;

  // What screen readers are told the text is (a static text unless set); its name is the text itself
  // unless an accessible name is set.
  void setAccessibleRole(QAccessible::Role role) { accessible_role_ = role; }
  QAccessible::Role accessibleRole() const { return accessible_role_; }

  // The box of the character at `offset` as drawn, in own coordinates (empty outside the text), and the
  // offset of the character at `point` (-1 where there is none).
  QRectF characterBox(int offset) const;
  int offsetAt(QPointF point) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Paragraph;
  void layoutFor(int width) const;
  int naturalWidth() const;
  qreal textTop() const;

  QFont font_;
  qreal line_height_;
  bool centred_;
  bool bottom_anchored_;
  QString text_;
  QAccessible::Role accessible_role_ = QAccessible::StaticText;
  // Laid out lazily for two widths (a scroll area asks for the width with and without its scrollbar);
  // slot 0 is the width last asked for. Paragraphs that survive a text change keep their layouts.
  mutable std::vector<Paragraph> paragraphs_;
  mutable int laid_out_width_[2] = {-1, -1};
  mutable int line_count_[2] = {-1, -1};
  mutable int natural_width_ = -1;
};

}  // namespace elvo
