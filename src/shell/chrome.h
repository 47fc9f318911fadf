#pragma once
// The window chrome of the shell's windows: a frameless window with our own caption bar and a 1 px border,
// coloured one attribute at a time with a COLORREF (0x00BBGGRR), as the host's chrome commands address it.
#include <cstdint>

#include <QColor>
#include <QObject>
#include <QPointer>

#include "shell/caption_bar.h"

class QWidget;

namespace shell {

class Window;

// Attribute numbers kept from the window-manager attributes the host's commands were written against.
enum class ChromeAttribute : int { Border = 34, Caption = 35, Text = 36 };

QColor color_from_colorref(std::uint32_t colorref);

// Owns the look of one window: the caption bar (placed through Window::set_caption_bar), the border colour
// and resizing from the window's edges (the window system does the resizing).
class WindowChrome : public QObject {
  Q_OBJECT
 public:
  // Makes `window` frameless and gives it a caption bar and border; call before the window is shown.
  static WindowChrome* install(Window& window);
  // The chrome of `window`, or nullptr when it has none.
  static WindowChrome* of(const QWidget* window);

  void set_attribute(ChromeAttribute attribute, std::uint32_t colorref);
  CaptionBar* caption_bar() const { return bar_; }
  QColor border() const { return border_; }

  static constexpr int kBorder = 1;
  static constexpr int kGrip = 6;  // pixels from the edge where a press resizes

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit WindowChrome(Window& window);
  Qt::Edges edges_at(const QPoint& global) const;
  void set_border(const QColor& color);

  Window& window_;
  QPointer<CaptionBar> bar_;
  QColor border_;
  bool cursor_set_ = false;
};

// Sets one attribute of `window`'s chrome; false (and nothing changes) when the window has no chrome of ours.
bool set_window_attribute(QWidget* window, ChromeAttribute attribute, std::uint32_t colorref);

}  // namespace shell
