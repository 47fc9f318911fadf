#pragma once
// SIGTERM and SIGINT end the host the way closing its window does: every window is closed through the
// normal path (so the web profile writes its storage out) and the event loop ends with exit code 0.
// The handler only writes a byte to a pipe; a socket notifier reads it on the event-loop thread.
#include <QObject>

class QSocketNotifier;

namespace shell {

class QuitSignals final : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

  // Installs the handlers; false (and nothing installed) when the pipe cannot be made or another
  // instance has started and not stopped.
  bool start();
  // Puts the previous handlers back.
  void stop();

  // How many quit signals arrived since start().
  int received() const { return received_; }

 signals:
  void quitRequested(int signal_number);

 private:
  void on_readable();
  QSocketNotifier* notifier_ = nullptr;
  int received_ = 0;
  bool started_ = false;
};

}  // namespace shell
