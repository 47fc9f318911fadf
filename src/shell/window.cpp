#include "shell/window.h"

#include "shell/upload_page.h"

#include <cstdio>

#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace shell {

Window::Window(const WindowConfig& config, const Icon& icon, QWebEngineProfile* profile)
    : QWidget(nullptr), label_(config.label) {
  setObjectName(QString::fromStdString(config.label));
  setWindowTitle(QString::fromStdString(config.title));
  resize(config.width, config.height);
  if (config.min_width || config.min_height)
    setMinimumSize(config.min_width.value_or(0), config.min_height.value_or(0));
  if (config.max_width || config.max_height)
    setMaximumSize(config.max_width.value_or(QWIDGETSIZE_MAX), config.max_height.value_or(QWIDGETSIZE_MAX));
  if (!config.resizable) setFixedSize(config.width, config.height);
  setAcceptDrops(config.drag_drop);

  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    QImage image(icon.rgba.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888);
    setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
  }

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  // The page first, on the shell's profile, so the view never makes a page on the default profile.
  page_ = new UploadPage(profile, this);
  view_ = new QWebEngineView(page_, this);
  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, config.javascript);
  layout_->addWidget(view_, 1);
  // A page process that dies leaves the window blank; say why on stderr, where a terminal or a log sees it.
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            if (status == QWebEnginePage::NormalTerminationStatus) return;
            std::fprintf(stderr, "the page's process ended abnormally (status %d, exit code %d)\n",
                         static_cast<int>(status), code);
          });
}

Window::~Window() {
  // View, then page, both before the profile that the shell deletes after its windows.
  delete view_;
  view_ = nullptr;
  delete page_;
  page_ = nullptr;
}

void Window::set_caption_bar(QWidget* bar) {
  if (caption_bar_) {
    layout_->removeWidget(caption_bar_);
    caption_bar_->deleteLater();
  }
  caption_bar_ = bar;
  if (bar) {
    bar->setParent(this);
    layout_->insertWidget(0, bar, 0);
  }
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Without a window manager nothing enforces the minimum-size hint; hold the minimum ourselves.
  const QSize size = event->size(), min = minimumSize();
  if (size.width() < min.width() || size.height() < min.height()) {
    QTimer::singleShot(0, this, [this] { resize(this->size().expandedTo(minimumSize())); });
  }
}

void Window::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}

}  // namespace shell
