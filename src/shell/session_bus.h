#pragma once
// With no session bus named in the environment, the D-Bus libraries in this process and the engine's (Qt's,
// the engine's own, GLib's) each start one of their own through dbus-launch, bound to the display, and it
// outlives the host. This names the session's bus in the runtime folder when there is one, and otherwise
// an address that leads nowhere, so none is started: whatever would use the bus finds none, as on a desktop
// without one.
namespace shell {

// Call before any thread starts (it sets DBUS_SESSION_BUS_ADDRESS when the environment has none).
void keep_to_the_sessions_bus();

}  // namespace shell
