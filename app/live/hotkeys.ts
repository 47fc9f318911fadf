// The deck's hotkeys. Inside the desktop host they are system-wide shortcuts; combinations the desktop
// refused (or all of them, when the shortcut service cannot be reached) still fire while the window has
// the focus: the window's listener hears exactly those, and the user is told once. A combination without
// an accelerator name is never offered to the desktop and never fires inside the host.
import type { Binding } from "../engine/types";
import { canRegisterSystemWide, hotkeyCombos, type HotkeyRegistration } from "../sensing/keys";
import type { LiveServices } from "./liveServices";
import type { ModuleWiring } from "./moduleWiring";
import { FocusOnlyHotkeysText, NoShortcutServiceText, type StatusLine } from "./statusLine";

export class Hotkeys {
  // Each registration replaces the one before; only the newest one's answer counts.
  private round = 0;
  private stopped = false;

  constructor(
    private readonly services: Pick<LiveServices, "registerHotkeys" | "insideHost">,
    private readonly wiring: ModuleWiring,
    private readonly status: StatusLine,
  ) {}

  register(list: readonly Binding[]): void {
    const round = ++this.round;
    this.services
      .registerHotkeys(list, () => this.wiring.modules?.engine)
      .then((result: HotkeyRegistration) => {
        const modules = this.wiring.modules;
        if (round !== this.round || !modules || !this.services.insideHost || this.stopped) return;
        const focusOnly = result.unavailable ? hotkeyCombos(list).filter(canRegisterSystemWide) : result.refused;
        modules.hotkeys.only = new Set(focusOnly);
        if (focusOnly.length > 0) modules.hotkeys.start();
        this.status.hold("hotkeys", focusOnly.length === 0 ? "" : result.unavailable ? NoShortcutServiceText : FocusOnlyHotkeysText);
      })
      .catch((error: unknown) => console.error("[zentu] hotkeys could not be registered", error));
  }

  /** While the key editor captures a combination, the window's listener stays quiet. */
  setCapture = (on: boolean): void => {
    const modules = this.wiring.modules;
    if (modules) modules.hotkeys.suspended = on;
  };

  stop(): void {
    this.stopped = true;
  }
}
