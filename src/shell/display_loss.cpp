#include "shell/display_loss.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <QtGlobal>

namespace shell {

namespace {

// Qt takes a plain function as its message handler.
std::atomic<QtMessageHandler> previous{nullptr};

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (QtMessageHandler earlier = previous.load()) earlier(type, context, message);
  if (!is_display_loss_message(message)) return;
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

bool is_display_loss_message(const QString& message) {
  // Both of Qt's roads: its own connection's check ("…broke (error N). Did the X11 server die?") and the
  // Xlib I/O error handler it installs ("…broke: <reason> (code N)").
  return message.startsWith(QLatin1String("The X11 connection broke"));
}

void start_display_loss_exit() {
  if (previous.load()) return;
  previous.store(qInstallMessageHandler(&on_message));
}

void stop_display_loss_exit() {
  if (QtMessageHandler earlier = previous.exchange(nullptr)) qInstallMessageHandler(earlier);
}

}  // namespace shell
