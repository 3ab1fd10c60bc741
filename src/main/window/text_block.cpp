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
#include <utility>
#include <vector>

namespace elvo {
namespace {

// Painted by hand, so screen readers learn the text from here: as its name, unless one is set, and through
// the text interface, which they read in pieces and follow through the change events.
class TextBlockAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TextBlockAccessible(TextBlock* block) : QAccessibleWidget(block, block->accessibleRole()) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::Role role() const override { return block()->accessibleRole(); }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && block()->accessibleName().isEmpty()) return block()->text();
    return QAccessibleWidget::text(kind);
  }

  QString text(int start, int end) const override { return block()->text().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(block()->text().size()); }
  QRect characterRect(int offset) const override {
    const QRect box = block()->characterBox(offset).toAlignedRect();
    return box.isEmpty() ? QRect() : QRect(block()->mapToGlobal(box.topLeft()), box.size());
  }
  int offsetAtPoint(const QPoint& point) const override { return block()->offsetAt(block()->mapFromGlobal(point)); }
  // Read-only text with no caret and no selection.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = 0;
    *end = std::max(offset, characterCount());
    return {};
  }

 private:
  TextBlock* block() const { return static_cast<TextBlock*>(widget()); }
};

QAccessibleInterface* text_block_accessible(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TextBlock::staticMetaObject.className()) || !object->isWidgetType()) return nullptr;
  return new TextBlockAccessible(static_cast<TextBlock*>(object));
}

// The length of the longest end of `before` that `after` starts with: what was kept when the log dropped its
// oldest output and added new (the prefix function of `after`, run over `before`; linear in both).
qsizetype kept_overlap(QStringView before, QStringView after) {
  const qsizetype n = after.size();
  if (n == 0) return 0;
  std::vector<qsizetype> longest(static_cast<std::size_t>(n), 0);
  for (qsizetype i = 1, k = 0; i < n; ++i) {
    while (k > 0 && after[i] != after[k]) k = longest[static_cast<std::size_t>(k - 1)];
    if (after[i] == after[k]) ++k;
    longest[static_cast<std::size_t>(i)] = k;
  }
  qsizetype k = 0;
  for (const QChar c : before) {
    while (k > 0 && (k == n || c != after[k])) k = longest[static_cast<std::size_t>(k - 1)];
    if (k < n && c == after[k]) ++k;
  }
  return k;
}

// Tells screen readers how the text changed: what was added at the end and dropped at the front (a growing
// log) as insertions and removals, anything else as one replacement.
void announce_change(QObject* block, const QString& before, const QString& after) {
  qsizetype common = 0;
  const qsizetype shorter = std::min(before.size(), after.size());
  while (common < shorter && before[common] == after[common]) ++common;
  if (common == before.size()) {
    QAccessibleTextInsertEvent inserted(block, static_cast<int>(common), after.mid(common));
    QAccessible::updateAccessibility(&inserted);
    return;
  }
  if (common == after.size()) {
    QAccessibleTextRemoveEvent removed(block, static_cast<int>(common), before.mid(common));
    QAccessible::updateAccessibility(&removed);
    return;
  }
  // Only where most of the text stays: a new status that happens to start as the old one ended is news as
  // a whole.
  if (const qsizetype kept = kept_overlap(before, after); kept > 0 && kept * 2 >= after.size()) {
    QAccessibleTextRemoveEvent removed(block, 0, before.left(before.size() - kept));
    QAccessible::updateAccessibility(&removed);
    if (kept < after.size()) {
      QAccessibleTextInsertEvent inserted(block, static_cast<int>(kept), after.mid(kept));
      QAccessible::updateAccessibility(&inserted);
    }
    return;
  }
  QAccessibleTextUpdateEvent replaced(block, 0, before, after);
  QAccessible::updateAccessibility(&replaced);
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
  const QString before = std::exchange(text_, text);
  // Only while a screen reader listens: the toolkit drops the events otherwise, and the diff costs time.
  if (QAccessible::isActive()) {
    announce_change(this, before, text_);
    if (accessibleName().isEmpty()) {
      QAccessibleEvent renamed(this, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&renamed);
    }
  }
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

qreal TextBlock::textTop() const {
  return bottom_anchored_ ? std::max<qreal>(0, height() - line_count_[0] * line_height_) : 0;
}

QRectF TextBlock::characterBox(int offset) const {
  layoutFor(width());
  qreal y = textTop();
  int start = 0;
  for (const Paragraph& p : paragraphs_) {
    const int length = static_cast<int>(p.text.size());
    if (offset >= start && offset <= start + length) {
      const int at = offset - start;
      const QTextLine line = p.layout[0]->lineForTextPosition(at);
      if (!line.isValid()) return {};
      const qreal left = line.cursorToX(at);
      // The line feed that ends the paragraph: a sliver at the end of its last line.
      const qreal right = at < length ? line.cursorToX(at + 1) : left + 1;
      return QRectF(std::min(left, right), y + line.lineNumber() * line_height_, std::abs(right - left),
                    line_height_);
    }
    start += length + 1;  // the line feed between paragraphs
    y += p.lines[0] * line_height_;
  }
  return {};
}

int TextBlock::offsetAt(QPointF point) const {
  layoutFor(width());
  qreal y = textTop();
  int start = 0;
  for (const Paragraph& p : paragraphs_) {
    const qreal h = p.lines[0] * line_height_;
    if (point.y() >= y && point.y() < y + h) {
      const QTextLine line = p.layout[0]->lineAt(std::min(static_cast<int>((point.y() - y) / line_height_),
                                                          p.layout[0]->lineCount() - 1));
      if (!line.isValid()) return -1;
      return start + line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    }
    start += static_cast<int>(p.text.size()) + 1;
    y += h;
  }
  return -1;
}

void TextBlock::paintEvent(QPaintEvent* event) {
  layoutFor(width());
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(palette().color(foregroundRole()));
  qreal y = textTop();
  const QRect dirty = event->rect();
  for (const Paragraph& p : paragraphs_) {
    const qreal h = p.lines[0] * line_height_;
    if (y + h >= dirty.top() && y <= dirty.bottom() + 1) p.layout[0]->draw(&painter, QPointF(0, y));
    y += h;
  }
}

}  // namespace elvo
