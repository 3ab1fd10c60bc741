#include "main/window/main_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <iterator>

#include "main/window/button_row.h"
#include "main/window/eliding_button.h"
#include "main/window/focus_ring.h"
#include "main/window/style.h"
#include "main/window/text_block.h"

namespace elvo {
namespace {

constexpr qreal LINE_FACTOR = 1.3;  // line height of every text but the log, times its size
constexpr int LOG_HEIGHT = 51;      // three log lines of 17
constexpr int LOG_LINE_HEIGHT = 17;

TextBlock* make_text(int pixel_size, bool centred, const char* name, QWidget* parent) {
  auto* text = new TextBlock(default_font_sized(pixel_size), pixel_size * LINE_FACTOR, centred, false, parent);
  text->setObjectName(QString::fromLatin1(name));
  return text;
}

QScrollArea* make_scroll_area(const char* name, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setObjectName(QString::fromLatin1(name));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Nothing would show that an area has the focus, so the tab order passes it by.
  area->setFocusPolicy(Qt::NoFocus);
  return area;
}

QString text_of(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

void set_shown(QWidget* widget, bool shown) {
  if (widget->isVisibleTo(widget->parentWidget()) != shown) widget->setVisible(shown);
}

// A button Tab may stop at now.
bool takes_tab_focus(const QWidget* widget) {
  return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisible();
}

void set_label(QPushButton* button, const QString& label) {
  if (button->text() != label) button->setText(label);
}

}  // namespace

MainWindow::MainWindow(bool smoke_test, std::function<void(Message)> send, QWidget* parent)
    : QWidget(parent), smoke_test_(smoke_test), send_(std::move(send)) {
  setObjectName(QStringLiteral("launcherWindow"));
  setWindowTitle(QStringLiteral("Elvo Launcher"));
  resize(540, 400);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 20, 20, 20);
  root->setSpacing(12);
  // The window can be made as small as the user likes; what does not fit is cut off.
  root->setSizeConstraint(QLayout::SetNoConstraint);

  // Main area: everything but the bottom bar, scrolling when the window is too small for it.
  main_area_ = make_scroll_area("mainArea", this);
  auto* content = new QWidget(main_area_);
  content->setObjectName(QStringLiteral("mainContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  title_ = make_text(28, false, "title", content);
  title_->setText(QStringLiteral("Elvo Launcher"));
  column->addWidget(title_);

  auto* toolchain = new QWidget(content);
  auto* toolchain_column = new QVBoxLayout(toolchain);
  toolchain_column->setContentsMargins(0, 0, 0, 0);
  toolchain_column->setSpacing(0);
  rust_line_ = make_text(16, false, "rustLine", toolchain);
  toolchain_column->addWidget(rust_line_);
  auto* get_rust_row = new ButtonRow(0, toolchain);
  get_rust_row->setObjectName(QStringLiteral("getRustRow"));
  get_rust_ = makeButton(QString(), "getRust", GetRust{});
  get_rust_row->addButton(get_rust_);
  get_rust_->hide();
  toolchain_column->addWidget(get_rust_row);
  column->addWidget(toolchain);

  disc_line_ = make_text(16, false, "discLine", content);
  column->addWidget(disc_line_);

  auto* actions = new ButtonRow(8, content);
  actions->setObjectName(QStringLiteral("actionRow"));
  choose_iso_ = makeButton(QStringLiteral("Choose ISO…"), "chooseIso", ChooseIso{});
  check_updates_ = makeButton(QStringLiteral("Check for updates"), "checkForUpdates", CheckForUpdates{});
  actions->addButton(choose_iso_);
  actions->addButton(check_updates_);
  column->addWidget(actions);

  status_line_ = make_text(16, false, "statusLine", content);
  // Its changes are news: screen readers announce those of a status bar.
  status_line_->setAccessibleRole(QAccessible::StatusBar);
  status_line_->hide();
  column->addWidget(status_line_);

  log_box_ = new QFrame(content);
  log_box_->setObjectName(QStringLiteral("logBox"));
  auto* log_layout = new QVBoxLayout(log_box_);
  log_layout->setContentsMargins(4, 4, 4, 4);
  log_layout->setSpacing(0);
  log_scroll_ = make_scroll_area("logScroll", log_box_);
  log_scroll_->setFixedHeight(LOG_HEIGHT);
  log_view_ = new TextBlock(log_font(), LOG_LINE_HEIGHT, false, true, log_scroll_);
  log_view_->setObjectName(QStringLiteral("logView"));
  // A name, not the whole log: screen readers read the content through the text interface.
  log_view_->setAccessibleName(QStringLiteral("Build output"));
  QSizePolicy log_policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  log_policy.setHeightForWidth(true);
  log_view_->setSizePolicy(log_policy);
  log_scroll_->setWidget(log_view_);
  log_scroll_->viewport()->setObjectName(QStringLiteral("logViewport"));
  log_scroll_->viewport()->setAutoFillBackground(false);
  log_view_->setAutoFillBackground(false);
  log_layout->addWidget(log_scroll_);
  log_box_->hide();
  column->addWidget(log_box_);
  column->addStretch(1);

  main_area_->setWidget(content);
  main_area_->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  root->addWidget(main_area_, 1);

  // Bottom bar: it stays in place while the main area scrolls.
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(8);
  auto* update_column_widget = new QWidget(this);
  update_column_widget->setObjectName(QStringLiteral("updateColumn"));
  auto* update_column = new QVBoxLayout(update_column_widget);
  update_column->setContentsMargins(0, 0, 0, 0);
  update_column->setSpacing(4);
  update_line_ = make_text(14, true, "updateLine", update_column_widget);
  update_line_->setAccessibleRole(QAccessible::StatusBar);
  update_line_->hide();
  update_column->addWidget(update_line_);
  update_and_build_ = makeButton(QStringLiteral("Update and build"), "updateAndBuild", UpdateAndBuild{});
  update_and_build_->setParent(update_column_widget);
  update_column->addWidget(update_and_build_);
  play_ = makeButton(QStringLiteral("Play"), "play", Play{});
  for (QWidget* filler : {static_cast<QWidget*>(update_and_build_), static_cast<QWidget*>(play_)}) {
    filler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  update_column_widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bottom->addWidget(update_column_widget, 1, Qt::AlignBottom);
  bottom->addWidget(play_, 1, Qt::AlignBottom);
  root->addLayout(bottom);

  // Until the user moves it, the focus is on no button, so the first Tab lands on the first one shown.
  setFocus(Qt::OtherFocusReason);

  // Tab goes through the buttons in reading order.
  QPushButton* const order[] = {get_rust_, choose_iso_, check_updates_, update_and_build_, play_};
  auto* ring = new FocusRing(this, main_area_);
  for (std::size_t i = 0; i < std::size(order); ++i) {
    if (i > 0) setTabOrder(order[i - 1], order[i]);
    ring->follow(order[i]);
  }

  // The log follows its end until the user scrolls away from it, and again once they scroll back.
  QScrollBar* log_bar = log_scroll_->verticalScrollBar();
  connect(log_bar, &QScrollBar::valueChanged, this,
          [this, log_bar](int value) { log_follows_end_ = value >= log_bar->maximum(); });
  connect(log_bar, &QScrollBar::rangeChanged, this, [this] { keepLogAtEnd(); });
}

QPushButton* MainWindow::makeButton(const QString& label, const char* name, Message message) {
  auto* button = new ElidingButton(label, this);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  button->setCursor(Qt::ArrowCursor);
  // Qt sends clicked only for an enabled button released over itself.
  auto kept = std::make_shared<const Message>(std::move(message));
  connect(button, &QPushButton::clicked, this, [this, kept] { send_(*kept); });
  return button;
}

void MainWindow::keepLogAtEnd() {
  if (!log_follows_end_) return;
  QScrollBar* bar = log_scroll_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void MainWindow::apply(const Screen& screen) {
  title_->setText(text_of(screen.title));
  rust_line_->setText(text_of(screen.rust_status));
  const std::pair<QPushButton*, const ButtonScreen*> buttons[] = {
      {get_rust_, &screen.get_rust},           {choose_iso_, &screen.choose_iso},
      {check_updates_, &screen.check_for_updates}, {update_and_build_, &screen.update_and_build},
      {play_, &screen.play}};
  for (const auto& [button, state] : buttons) {
    set_label(button, text_of(state->label));
    setUsable(button, state->enabled, state->shown);
  }
  // The button the focus was taken from can be pressed again: it gets the focus back, unless the user
  // has put it elsewhere in the meantime.
  if (parked_ && takes_tab_focus(parked_)) {
    if (focusWidget() == this) parked_->setFocus(Qt::OtherFocusReason);
    parked_ = nullptr;
  }
  disc_line_->setText(text_of(screen.disc_line));
  status_line_->setText(screen.status_shown ? text_of(screen.status) : QString());
  set_shown(status_line_, screen.status_shown);
  log_view_->setText(screen.log_shown ? text_of(screen.log_text) : QString());
  set_shown(log_box_, screen.log_shown);
  update_line_->setText(screen.update_line_shown ? text_of(screen.update_line) : QString());
  set_shown(update_line_, screen.update_line_shown);
}

void MainWindow::setUsable(QPushButton* button, bool enabled, bool shown) {
  const bool changes = button->isEnabled() != enabled || button->isVisibleTo(button->parentWidget()) != shown;
  // Left to the toolkit, the focus would jump to the next button, where the next key press meant for
  // this one would press that one. The window takes it instead, with no outline.
  if (changes && (!enabled || !shown) && focusWidget() == button) {
    parked_ = button;
    setFocus(Qt::OtherFocusReason);
  }
  if (button->isEnabled() != enabled) button->setEnabled(enabled);
  set_shown(button, shown);
}

bool MainWindow::focusNextPrevChild(bool next) {
  // While the window holds the focus for a button, Tab goes on from that button; with no such button (at
  // start), from the start or the end of the order.
  if (focusWidget() == this) {
    QWidget* from = parked_ ? static_cast<QWidget*>(parked_) : this;
    for (QWidget* w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
      if (w != this && isAncestorOf(w) && takes_tab_focus(w)) {
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    }
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // A button that is no dialog's default leaves Return to its parents; here it presses the button as Space
  // does. Held down, it presses once.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == 0;
  if (enter && plain && button && button->isEnabled() && button->isVisible()) {
    if (!event->isAutoRepeat()) button->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window never closes by itself: quitting is decided by the launcher's state.
  event->ignore();
  if (!smoke_test_) send_(CloseRequested{});
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (smoke_test_ && !shown_once_) {
    shown_once_ = true;
    // After the show has finished, as if the user had asked to close the window.
    QMetaObject::invokeMethod(this, [this] { send_(CloseRequested{}); }, Qt::QueuedConnection);
  }
}

}  // namespace elvo
