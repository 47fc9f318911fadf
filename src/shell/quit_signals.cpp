#include "shell/quit_signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

namespace shell {

namespace {

int pipe_fds[2] = {-1, -1};
bool running = false;
struct sigaction previous_term {}, previous_int {};

void on_signal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // Non-blocking: when the pipe is full a quit is already pending.
  [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {}
QuitSignals::~QuitSignals() { stop(); }

bool QuitSignals::arm() {
  if (pipe_fds[0] != -1) return true;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previous_term);
  ::sigaction(SIGINT, &action, &previous_int);
  return true;
}

bool QuitSignals::start() {
  if (started_) return true;
  // One pipe per process: the signal handler can only reach a plain global, so a second instance is refused.
  if (running) return false;
  if (!arm()) return false;
  running = true;
  notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::on_readable);
  started_ = true;
  // A signal that came during start-up is already in the pipe.
  QTimer::singleShot(0, this, &QuitSignals::on_readable);
  return true;
}

void QuitSignals::stop() {
  if (!started_) return;
  ::sigaction(SIGTERM, &previous_term, nullptr);
  ::sigaction(SIGINT, &previous_int, nullptr);
  delete notifier_;
  notifier_ = nullptr;
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  pipe_fds[0] = pipe_fds[1] = -1;
  running = false;
  started_ = false;
}

void QuitSignals::on_readable() {
  if (!started_) return;
  unsigned char bytes[64];
  int last = 0;
  for (ssize_t n; (n = ::read(pipe_fds[0], bytes, sizeof bytes)) > 0;) last = bytes[n - 1];
  if (last == 0) return;
  ++received_;
  emit quitRequested(last);
  // Closing the windows is what the user does; it lets each page and the profile shut down in order, and
  // the loop ends when the last one has gone. A window that holds out (it finishes something first) closes
  // itself later; a second signal does not wait for it.
  if (received_ == 1) QApplication::closeAllWindows();
  bool open = false;
  for (const QWidget* w : QApplication::topLevelWidgets()) open = open || w->isVisible();
  if (!open || received_ > 1) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

}  // namespace shell
