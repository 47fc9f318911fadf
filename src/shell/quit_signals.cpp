#include "shell/quit_signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace shell {

namespace {

int pipe_fds[2] = {-1, -1};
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

bool QuitSignals::start() {
  if (started_) return true;
  // One pipe per process: the signal handler can only reach a plain global, so a second instance is refused.
  if (pipe_fds[0] != -1) return false;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::on_readable);

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previous_term);
  ::sigaction(SIGINT, &action, &previous_int);
  started_ = true;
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
  started_ = false;
}

void QuitSignals::on_readable() {
  unsigned char bytes[64];
  int last = 0;
  for (ssize_t n; (n = ::read(pipe_fds[0], bytes, sizeof bytes)) > 0;) last = bytes[n - 1];
  if (last == 0) return;
  ++received_;
  emit quitRequested(last);
  // Closing the windows is what the user does; it lets each page and the profile shut down in order.
  // The loop is then ended as well, in case no window was open or one refused to close.
  QApplication::closeAllWindows();
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

}  // namespace shell
