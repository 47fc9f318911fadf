/*
 * Draws a window's caption bar and turns its buttons and mouse presses into window actions. Both
 * colour setters go through restyle(), which rebuilds the style sheet for the title and buttons
 * and repaints the bar. A left press first asks the window system to move the window; if it
 * declines, dragging_ and drag_offset_ carry a manual drag from press through move to release. An
 * event filter on the window feeds title and state changes back into the bar, so
 * toggle_maximised() leaves the button's glyph alone.
 */
#include "shell/caption_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>

namespace shell {

namespace {
QToolButton* make_button(QWidget* parent, const QString& glyph, const QString& name, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(glyph);
  button->setToolTip(tip);
  button->setAutoRaise(true);
  // A click on a caption button leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(46, CaptionBar::kHeight);
  return button;
}
}  // namespace

CaptionBar::CaptionBar(QWidget* window) : QWidget(window), window_(window) {
  setObjectName(QStringLiteral("captionBar"));
  setFixedHeight(kHeight);
  // Qt no longer clears the bar before painting, so paintEvent() has to fill the whole rectangle
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 0, 0);
  row->setSpacing(0);
  title_ = new QLabel(window->windowTitle(), this);
  title_->setObjectName(QStringLiteral("captionTitle"));
  // Presses on the title fall through to the bar; otherwise the label would sit in the way of
  // dragging and double clicks.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(title_, 1);
  minimise_ = make_button(this, QStringLiteral("\u2013"), QStringLiteral("captionMinimise"), tr("Minimise"));
  maximise_ = make_button(this, QStringLiteral("\u25a1"), QStringLiteral("captionMaximise"), tr("Maximise"));
  close_ = make_button(this, QStringLiteral("\u2715"), QStringLiteral("captionClose"), tr("Close"));
  row->addWidget(minimise_);
  row->addWidget(maximise_);
  row->addWidget(close_);
  connect(minimise_, &QToolButton::clicked, window_, &QWidget::showMinimized);
  connect(maximise_, &QToolButton::clicked, this, &CaptionBar::toggle_maximised);
  connect(close_, &QToolButton::clicked, window_, &QWidget::close);
  window_->installEventFilter(this);  // follows title changes
  restyle();
}

void CaptionBar::set_background(const QColor& color) {
  if (color == background_) return;  // restyling is costly and the page repeats its colours
  background_ = color;
  restyle();
}

void CaptionBar::set_text_color(const QColor& color) {
  if (color == text_) return;
  text_ = color;
  restyle();
}

void CaptionBar::restyle() {
  const QString text = text_.name();
  // The hover tint is the text colour at 14% opacity. HexArgb writes it as #AARRGGBB, since the
  // plain name() would lose the alpha.
  const QString hover = QColor::fromRgbF(text_.redF(), text_.greenF(), text_.blueF(), 0.14f).name(QColor::HexArgb);
  // The selectors depend on the object names set in the constructor. The close button's hover rule
  // names its object, so it outranks the general hover rule.
  setStyleSheet(QStringLiteral("QLabel#captionTitle { color: %1; font-size: 13px; }"
                               "QToolButton { color: %1; border: none; background: transparent; font-size: 14px; }"
                               "QToolButton:hover { background: %2; }"
                               "QToolButton#captionClose:hover { background: #c42b1c; color: #ffffff; }")
                    .arg(text, hover));
  update();
}

void CaptionBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
}

void CaptionBar::toggle_maximised() {
  if (window_->isMaximized()) window_->showNormal();
  else window_->showMaximized();
}

void CaptionBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  QWindow* handle = window_->windowHandle();
  // Once the window system takes the move, dragging_ stays false and mouseMoveEvent() moves
  // nothing.
  if (handle && handle->startSystemMove()) return;
  dragging_ = true;
  // Keeps the pointer's distance from the frame's corner: a press at (500, 110) on a window at
  // (400, 100) stores (100, 10), and moving to (520, 130) then puts the window at (420, 120).
  drag_offset_ = event->globalPosition().toPoint() - window_->frameGeometry().topLeft();
}

void CaptionBar::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && !window_->isMaximized()) window_->move(event->globalPosition().toPoint() - drag_offset_);
  QWidget::mouseMoveEvent(event);
}

void CaptionBar::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

void CaptionBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) toggle_maximised();
}

bool CaptionBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::WindowTitleChange) title_->setText(window_->windowTitle());
    // Also catches state changes that did not start at this bar's button.
    if (event->type() == QEvent::WindowStateChange)
      maximise_->setText(window_->isMaximized() ? QStringLiteral("\u2750") : QStringLiteral("\u25a1"));
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace shell
