#pragma once
// The caption bar of a frameless window: title, minimise, maximise and close. Dragging the bar moves the
// window and a double click toggles maximisation, both through the window system when it can.
#include <QColor>
#include <QPoint>
#include <QWidget>

class QLabel;
class QToolButton;

namespace shell {

class CaptionBar : public QWidget {
  Q_OBJECT
 public:
  explicit CaptionBar(QWidget* window);

  void set_background(const QColor& color);
  void set_text_color(const QColor& color);
  QColor background() const { return background_; }
  QColor text_color() const { return text_; }

  static constexpr int kHeight = 32;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void toggle_maximised();
  void restyle();

  QWidget* window_;
  QLabel* title_;
  QToolButton* minimise_;
  QToolButton* maximise_;
  QToolButton* close_;
  QColor background_{0x20, 0x16, 0x1f};
  QColor text_{0xec, 0xe6, 0xea};
  // Fallback drag when the window system offers no move (a bare X server without a window manager).
  bool dragging_ = false;
  QPoint drag_offset_;
};

}  // namespace shell
