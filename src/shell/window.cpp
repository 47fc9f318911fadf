#include "shell/window.h"

#include "shell/caption_bar.h"
#include "shell/upload_page.h"

#include <cstdio>

#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QUrlQuery>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace shell {

namespace {
// Asks the page's hook window.<hook>(): true while it is still finishing a recording or a clip (its save
// dialog included). Without a hook the answer is always no.
QString before_close_script(const std::string& hook) {
  if (hook.empty()) return QStringLiteral("false");
  const QString name = QString::fromStdString(hook);
  return QStringLiteral("typeof window.%1 === 'function' ? window.%1() === true : false").arg(name);
}
constexpr int kAskAgainMs = 250;
// A page that does not answer a question within this time (its process died, or it hangs) is closed anyway.
constexpr int kAnswerTimeoutMs = 15000;
}  // namespace

Window::Window(const WindowConfig& config, const Icon& icon, QWebEngineProfile* profile, const std::string& close_hook)
    : QWidget(nullptr), before_close_script_(before_close_script(close_hook)), label_(config.label) {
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
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            on_render_process_terminated(static_cast<int>(status), code);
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

void Window::ask_page() {
  const int round = ++ask_round_;
  QTimer::singleShot(kAnswerTimeoutMs, this, [this, round] {
    if (asking_ && round == ask_round_) {
      std::fprintf(stderr, "the page did not answer before closing; closing anyway\n");
      allow_close();
    }
  });
  QPointer<Window> self(this);
  page_->runJavaScript(before_close_script_, [self, round](const QVariant& busy) {
    if (!self || !self->asking_ || round != self->ask_round_) return;
    if (busy.toBool()) {
      // Said once a close: whoever waits for the process to end learns what it waits for.
      if (!self->told_busy_) {
        self->told_busy_ = true;
        std::fprintf(stderr, "closing: the page is still finishing a recording or a clip; the window closes when it is done\n");
        std::fflush(stderr);
      }
      QTimer::singleShot(kAskAgainMs, self, [self] {
        if (self && self->asking_) self->ask_page();
      });
    } else {
      self->allow_close();
    }
  });
}

void Window::allow_close() {
  asking_ = false;
  told_busy_ = false;
  close_allowed_ = true;
  ++ask_round_;
  if (!close()) close_allowed_ = false;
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
  if (!close_allowed_ && page_ && !showing_page_error()) {
    event->ignore();
    if (!asking_) {
      asking_ = true;
      ask_page();
    }
    return;
  }
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}


// ---- the page's process dying

void Window::on_render_process_terminated(int status, int exit_code) {
  if (status == QWebEnginePage::NormalTerminationStatus) return;
  const bool give_up = revival_.on_page_died(PageRevival::Clock::now()) == PageRevival::Step::GiveUp;
  std::fprintf(stderr, "the page's process ended abnormally (status %d, exit code %d); %s\n", status, exit_code,
               give_up ? "it ended again within a minute: the window shows an error with a Restart button"
                       : "the page is loaded again");
  std::fflush(stderr);
  // The page that comes back goes on from what this one said last; one that does not come back gets nothing.
  revived_state_ = give_up ? nlohmann::json() : std::exchange(page_state_, nullptr);
  if (give_up) page_state_ = nullptr;
  // The engine is still inside its termination notice: act once it has returned.
  QTimer::singleShot(0, this, give_up ? &Window::show_page_error : &Window::reload_page);
  emit pageProcessDied(give_up);
}

void Window::reload_page() {
  // Loaded anew rather than reloaded: the page's own address, marked so that it can tell the user.
  QUrl url = page_->url();
  if (url.isEmpty()) url = page_->requestedUrl();
  QUrlQuery query(url);
  query.removeAllQueryItems(kRestartedQuery);
  query.addQueryItem(kRestartedQuery, "1");
  url.setQuery(query);
  page_->load(url);
}

void Window::show_page_error() {
  if (!page_error_) {
    page_error_ = new QWidget(this);
    page_error_->setObjectName("page-error");
    auto* column = new QVBoxLayout(page_error_);
    column->addStretch(1);
    auto* text = new QLabel(tr("The page stopped working twice within a minute."), page_error_);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* restart = new QPushButton(tr("Restart"), page_error_);
    restart->setObjectName("restart");
    column->addWidget(restart, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(restart, &QPushButton::clicked, this, &Window::restart_page);
    layout_->addWidget(page_error_, 1);
  }
  // In the colours of the caption bar, which the window's chrome sets.
  if (auto* bar = qobject_cast<CaptionBar*>(caption_bar_)) {
    QPalette palette = page_error_->palette();
    palette.setColor(QPalette::Window, bar->background());
    palette.setColor(QPalette::WindowText, bar->text_color());
    page_error_->setPalette(palette);
    page_error_->setAutoFillBackground(true);
  }
  view_->hide();
  page_error_->show();
  layout_->activate();
  update();
  page_error_->findChild<QPushButton*>("restart")->setFocus();
}

void Window::restart_page() {
  revival_.reset();
  if (page_error_) page_error_->hide();
  view_->show();
  reload_page();
}

bool Window::showing_page_error() const { return page_error_ && page_error_->isVisible(); }

}  // namespace shell
