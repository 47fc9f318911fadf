#pragma once
// SIGTERM and SIGINT end the host the way closing its window does: every window is asked to close through
// the normal path (so the web profile writes its storage out, and a window may first finish what it holds)
// and the event loop ends with exit code 0. A second signal while a window still holds out ends the loop.
// The handler only writes a byte to a pipe; a socket notifier reads it on the event-loop thread. `arm()`
// installs the handler early, before the event loop exists, so a signal during start-up is kept and acted
// on once the loop runs.
#include <QObject>

class QSocketNotifier;

namespace shell {

class QuitSignals final : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

  // Makes the pipe and installs the handlers for the process, once; false when the pipe cannot be made.
  static bool arm();

  // Arms (when not yet armed) and starts reading on this thread's event loop; false (and nothing started)
  // when the pipe cannot be made or another instance has started and not stopped.
  bool start();
  // Puts the previous handlers back and closes the pipe.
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
