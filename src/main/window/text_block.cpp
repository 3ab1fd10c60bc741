#include "main/window/text_block.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace elvo {
namespace {

// A plain widget is a bare pane to a screen reader; a TextBlock is read as a static text.
QAccessibleInterface* text_block_accessible(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TextBlock::staticMetaObject.className()) || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
}

}  // namespace

struct TextBlock::Paragraph {
  QString text;
  std::unique_ptr<QTextLayout> layout[2];  // laid out for laid_out_width_[slot], or null
  int lines[2] = {0, 0};
};

TextBlock::TextBlock(const QFont& font, qreal line_height, bool centred, bool bottom_anchored, QWidget* parent)
    : QWidget(parent), font_(font), line_height_(line_height), centred_(centred), bottom_anchored_(bottom_anchored) {
  static const bool accessible = (QAccessible::installFactory(text_block_accessible), true);
  (void)accessible;
  setFont(font_);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

TextBlock::~TextBlock() = default;

void TextBlock::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Painted by hand, so screen readers learn the text from here (a shared copy, no cost).
  setAccessibleName(text_);
  // Keep the layouts of paragraphs that survive (a growing log mostly keeps its lines).
  std::unordered_map<QString, std::vector<Paragraph*>> reusable;
  for (Paragraph& p : paragraphs_) reusable[p.text].push_back(&p);
  std::vector<Paragraph> next;
  if (!text.isEmpty()) {
    const QList<QStringView> parts = QStringView(text).split(u'\n');
    next.reserve(parts.size());
    for (const QStringView part : parts) {
      Paragraph p;
      p.text = part.toString();
      auto found = reusable.find(p.text);
      if (found != reusable.end() && !found->second.empty()) {
        Paragraph* old = found->second.back();
        found->second.pop_back();
        for (int slot = 0; slot < 2; ++slot) {
          p.layout[slot] = std::move(old->layout[slot]);
          p.lines[slot] = old->lines[slot];
        }
      }
      next.push_back(std::move(p));
    }
  }
  paragraphs_ = std::move(next);
  line_count_[0] = line_count_[1] = -1;
  natural_width_ = -1;
  updateGeometry();
  update();
}

void TextBlock::layoutFor(int width) const {
  width = std::max(width, 1);
  if (width != laid_out_width_[0]) {
    // The other slot becomes current: either it already has this width, or it is the oldest.
    for (Paragraph& p : paragraphs_) {
      std::swap(p.layout[0], p.layout[1]);
      std::swap(p.lines[0], p.lines[1]);
    }
    std::swap(laid_out_width_[0], laid_out_width_[1]);
    std::swap(line_count_[0], line_count_[1]);
    if (width != laid_out_width_[0]) {
      for (Paragraph& p : paragraphs_) p.layout[0].reset();
      laid_out_width_[0] = width;
      line_count_[0] = -1;
    }
  }
  if (line_count_[0] >= 0) return;
  QTextOption option(centred_ ? Qt::AlignHCenter : Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const QFontMetricsF metrics(font_);
  // The glyph box sits in the middle of each line.
  const qreal offset = (line_height_ - (metrics.ascent() + metrics.descent())) / 2;
  int total = 0;
  for (Paragraph& p : paragraphs_) {
    if (!p.layout[0]) {
      auto layout = std::make_unique<QTextLayout>(p.text, font_);
      layout->setTextOption(option);
      layout->setCacheEnabled(true);
      layout->beginLayout();
      int n = 0;
      for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, n * line_height_ + offset));
        ++n;
      }
      layout->endLayout();
      p.layout[0] = std::move(layout);
      p.lines[0] = std::max(n, 1);
    }
    total += p.lines[0];
  }
  line_count_[0] = total;
}

int TextBlock::lineCount(int width) const {
  layoutFor(width);
  return line_count_[0];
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
  const qreal total = line_count_[0] * line_height_;
  qreal y = bottom_anchored_ ? std::max<qreal>(0, height() - total) : 0;
  const QRect dirty = event->rect();
  for (const Paragraph& p : paragraphs_) {
    const qreal h = p.lines[0] * line_height_;
    if (y + h >= dirty.top() && y <= dirty.bottom() + 1) p.layout[0]->draw(&painter, QPointF(0, y));
    y += h;
  }
}

}  // namespace elvo
