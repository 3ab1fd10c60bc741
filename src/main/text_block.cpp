/*
 * Draws plain text at a fixed line height, wrapped to the widget's width. setText splits the text
 * at line feeds into paragraphs and marks the cached measurements stale. layoutFor then builds the
 * missing paragraph layouts for one width and sums their lines; the height queries, resizing and
 * painting all go through it. Kept layouts are valid for laid_out_width_ only, and a negative
 * line_count_ or natural_width_ means that value must be measured again.
 */
#include "main/text_block.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace elvo {

struct TextBlock::Paragraph {
  QString text;
  std::unique_ptr<QTextLayout> layout;  // laid out for laid_out_width_, or null
  int lines = 0;
};

TextBlock::TextBlock(const QFont& font, qreal line_height, bool centred, bool bottom_anchored, QWidget* parent)
    : QWidget(parent), font_(font), line_height_(line_height), centred_(centred), bottom_anchored_(bottom_anchored) {
  setFont(font_);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Defined here because destroying the paragraphs needs Paragraph to be a complete type.
TextBlock::~TextBlock() = default;

void TextBlock::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Keep the layouts of paragraphs that survive (a growing log mostly keeps its lines).
  std::unordered_map<QString, std::vector<std::unique_ptr<QTextLayout>>> reusable;
  for (Paragraph& p : paragraphs_) {
    // One text can occur in several paragraphs, so each text maps to a list of layouts, and each
    // layout goes to one new paragraph at most.
    if (p.layout) reusable[p.text].push_back(std::move(p.layout));
  }
  std::vector<Paragraph> next;
  // Empty text yields no paragraphs and so no height, while "a\n" yields two, the second empty but
  // still one line tall.
  if (!text.isEmpty()) {
    const QList<QStringView> parts = QStringView(text).split(u'\n');
    next.reserve(parts.size());
    for (const QStringView part : parts) {
      Paragraph p{part.toString(), nullptr, 0};
      auto found = reusable.find(p.text);
      if (found != reusable.end() && !found->second.empty()) {
        p.layout = std::move(found->second.back());
        found->second.pop_back();
        p.lines = p.layout->lineCount();
      }
      next.push_back(std::move(p));
    }
  }
  paragraphs_ = std::move(next);
  line_count_ = -1;
  natural_width_ = -1;
  updateGeometry();
  update();
}

void TextBlock::layoutFor(int width) const {
  width = std::max(width, 1);
  // A new width invalidates every layout; after setText alone, only paragraphs without a reused
  // layout are built below.
  if (width != laid_out_width_) {
    for (Paragraph& p : paragraphs_) p.layout.reset();
    laid_out_width_ = width;
    line_count_ = -1;
  }
  if (line_count_ >= 0) return;
  QTextOption option(centred_ ? Qt::AlignHCenter : Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const QFontMetricsF metrics(font_);
  // The glyph box sits in the middle of each line.
  const qreal offset = (line_height_ - (metrics.ascent() + metrics.descent())) / 2;
  int total = 0;
  for (Paragraph& p : paragraphs_) {
    if (!p.layout) {
      p.layout = std::make_unique<QTextLayout>(p.text, font_);
      p.layout->setTextOption(option);
      p.layout->setCacheEnabled(true);
      p.layout->beginLayout();
      int n = 0;
      for (QTextLine line = p.layout->createLine(); line.isValid(); line = p.layout->createLine()) {
        line.setLineWidth(width);
        // Positions are relative to the paragraph's top. With a line height of 20 and a glyph box
        // of 14, the offset is 3, so the third line sits at 43.
        line.setPosition(QPointF(0, n * line_height_ + offset));
        ++n;
      }
      p.layout->endLayout();
      p.lines = std::max(n, 1);
    }
    total += p.lines;
  }
  line_count_ = total;
}

int TextBlock::lineCount(int width) const {
  layoutFor(width);
  return line_count_;
}

int TextBlock::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(lineCount(width) * line_height_));
}

int TextBlock::naturalWidth() const {
  if (natural_width_ < 0) {
    const QFontMetricsF metrics(font_);
    qreal widest = 0;
    for (const Paragraph& p : paragraphs_) widest = std::max(widest, metrics.horizontalAdvance(p.text));
    natural_width_ = static_cast<int>(std::ceil(widest));
  }
  return natural_width_;
}

QSize TextBlock::sizeHint() const {
  // A log view fills what it is given; measuring its whole text would only cost time.
  if (sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) return {0, heightForWidth(width())};
  const int w = naturalWidth();
  return {w, heightForWidth(w)};
}

QSize TextBlock::minimumSizeHint() const { return {0, 0}; }

void TextBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutFor(width());
}

void TextBlock::paintEvent(QPaintEvent* event) {
  layoutFor(width());
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(palette().color(foregroundRole()));
  const qreal total = line_count_ * line_height_;
  // Short text is pushed down to the bottom edge: 60 of text in a height of 100 starts at 40. Text
  // taller than the widget starts at 0.
  qreal y = bottom_anchored_ ? std::max<qreal>(0, height() - total) : 0;
  const QRect dirty = event->rect();
  for (const Paragraph& p : paragraphs_) {
    const qreal h = p.lines * line_height_;
    // Paragraphs outside the dirty area are skipped, but y still advances past them.
    // QRect::bottom() is the last row inside the rectangle, hence the + 1.
    if (y + h >= dirty.top() && y <= dirty.bottom() + 1) p.layout->draw(&painter, QPointF(0, y));
    y += h;
  }
}

}  // namespace elvo
