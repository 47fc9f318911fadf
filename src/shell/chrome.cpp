/*
 * Gives a frameless window a caption bar, a coloured border and edges that resize it. install()
 * attaches one WindowChrome as a named child of the window, and of() finds it again by that name.
 * Colour commands enter through set_window_attribute() and end in the caption bar or in the
 * window's palette. Mouse events of the whole application pass through eventFilter(), which uses
 * edges_at() to choose the cursor and to hand a press near an edge to the window system.
 */
#include "shell/chrome.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPalette>
#include <QWindow>

#include "shell/caption_bar.h"
#include "shell/window.h"

namespace shell {

// Red sits in the lowest byte: 0x003a2b3c gives red 0x3c, green 0x2b and blue 0x3a. The top byte
// is ignored and the colour is opaque.
QColor color_from_colorref(std::uint32_t colorref) {
  return QColor(static_cast<int>(colorref & 0xff), static_cast<int>((colorref >> 8) & 0xff),
                static_cast<int>((colorref >> 16) & 0xff));
}

WindowChrome::WindowChrome(Window& window) : QObject(&window), window_(window) {
  setObjectName(QStringLiteral("windowChrome"));
}

WindowChrome* WindowChrome::install(Window& window) {
  // A second call returns the first chrome, so the window never gets two bars or two filters from
  // here.
  if (WindowChrome* existing = of(&window)) return existing;
  auto* chrome = new WindowChrome(window);
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  // The border is this margin left uncovered, so the window's layout must exist before install()
  // runs.
  if (QLayout* layout = window.layout()) layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  window.setAutoFillBackground(true);  // the window's own background shows only in its 1 px margin
  chrome->bar_ = new CaptionBar(&window);
  window.set_caption_bar(chrome->bar_);
  chrome->set_border(QColor(0x3c, 0x2b, 0x3a));
  qApp->installEventFilter(chrome);  // presses near the edges land on the web view's own widgets
  return chrome;
}

WindowChrome* WindowChrome::of(const QWidget* window) {
  if (!window) return nullptr;
  return window->findChild<WindowChrome*>(QStringLiteral("windowChrome"), Qt::FindDirectChildrenOnly);
}

void WindowChrome::set_border(const QColor& color) {
  // A new palette reaches every child widget, the web view included, and costs tens of milliseconds:
  // the page repeats its colours on every theme change, so an unchanged border is left alone.
  if (color == border_) return;
  border_ = color;
  // Starts from the window's current palette so that the other colour roles keep their values.
  QPalette palette = window_.palette();
  palette.setColor(QPalette::Window, color);
  window_.setPalette(palette);
  window_.update();
}

void WindowChrome::set_attribute(ChromeAttribute attribute, std::uint32_t colorref) {
  const QColor color = color_from_colorref(colorref);
  switch (attribute) {
    case ChromeAttribute::Caption:
      // bar_ is a QPointer and turns null if the bar is deleted before the chrome.
      if (bar_) bar_->set_background(color);
      break;
    case ChromeAttribute::Border:
      set_border(color);
      break;
    case ChromeAttribute::Text:
      if (bar_) bar_->set_text_color(color);
      break;
  }
}

Qt::Edges WindowChrome::edges_at(const QPoint& global) const {
  Qt::Edges edges;
  if (window_.isMaximized() || window_.isFullScreen()) return edges;
  // QRect::right() is the last pixel inside, not one past it. For a frame at x 400 with width 800,
  // the left grip covers 400 to 405 and the right grip 1194 to 1199. Near a corner two edges are
  // set together.
  const QRect r = window_.frameGeometry();
  if (!r.contains(global)) return edges;
  if (global.x() < r.left() + kGrip) edges |= Qt::LeftEdge;
  if (global.x() > r.right() - kGrip) edges |= Qt::RightEdge;
  if (global.y() < r.top() + kGrip) edges |= Qt::TopEdge;
  if (global.y() > r.bottom() - kGrip) edges |= Qt::BottomEdge;
  return edges;
}

bool WindowChrome::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  // The filter sees every event of the application's main thread, so the cheap type test comes
  // first; it also makes the cast to QMouseEvent below valid.
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Child widgets report the same top-level window and pass; other windows and objects that are
  // not widgets are left alone.
  if (!widget || widget->window() != &window_) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const Qt::Edges edges = edges_at(mouse->globalPosition().toPoint());
  if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge)) shape = Qt::SizeHorCursor;
    else if (edges & (Qt::TopEdge | Qt::BottomEdge)) shape = Qt::SizeVerCursor;
    if (edges) {
      window_.setCursor(shape);
      cursor_set_ = true;
    } else if (cursor_set_) {
      // Runs once on leaving the grip, so later moves inside the window do not touch the cursor.
      window_.unsetCursor();
      cursor_set_ = false;
    }
    return false;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
    // Returning true swallows the press, so the widget under the pointer gets no click as the
    // resize begins. If the window system refuses, the press goes on as usual.
    if (QWindow* handle = window_.windowHandle(); handle && handle->startSystemResize(edges)) return true;
  }
  return false;
}

bool set_window_attribute(QWidget* window, ChromeAttribute attribute, std::uint32_t colorref) {
  WindowChrome* chrome = WindowChrome::of(window);
  if (!chrome) return false;
  chrome->set_attribute(attribute, colorref);
  return true;
}

}  // namespace shell
