#pragma once
// When the X server goes away (the session ends, the display server restarts or dies), Qt says so in a
// warning ("The X11 connection broke…") and then calls exit() from whichever thread noticed first. exit()
// runs the libraries' static destructors while the engine's GPU thread is still drawing, and that thread
// then faults inside the software rasteriser: the host ended in a crash instead of an exit. With no display
// nothing more can be shown or asked, so the host ends at that warning, at once and without those
// destructors, with the exit code Qt would have given (1).
#include <QString>

namespace shell {

// Installs the watch in front of Qt's message handler (the earlier handler still writes every message).
// Call before the application object connects to the display; a second call does nothing.
void start_display_loss_exit();
// Puts the earlier handler back.
void stop_display_loss_exit();

// Whether a Qt message is the one that comes before Qt's own exit on a lost display.
bool is_display_loss_message(const QString& message);

}  // namespace shell
