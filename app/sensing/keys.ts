// Key combinations: made from key presses, heard in the page's window, or registered system-wide in the host.
import { hostBridge } from "../platform/host";

/** The part of a key event that a combination is made of. */
export interface KeyEventLike {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const ModifierCode = /^(Control|Shift|Alt|Meta)(Left|Right)?$/;

/** "Ctrl+", "Shift+", "Alt+", "Meta+" in this order, then the physical key code; none for a modifier alone. */
export function comboFromKeyEvent(event: KeyEventLike): string | null {
  if (ModifierCode.test(event.code)) return null;
  let combo = "";
  if (event.ctrlKey) combo += "Ctrl+";
  if (event.shiftKey) combo += "Shift+";
  if (event.altKey) combo += "Alt+";
  if (event.metaKey) combo += "Meta+";
  return combo + event.code;
}

function isTextTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable === true;
}

/**
 * Hears key presses in the page's own window: every combination outside the host, and inside it only those
 * the desktop would not hold system-wide (`only`), so one press never fires a key twice.
 */
export class KeyListener {
  suspended = false;
  /** When set, only these combinations pass; none means all. */
  only: ReadonlySet<string> | null = null;
  readonly handler: (event: KeyboardEvent) => void;
  private listening = false;

  constructor(public onKey: (combo: string) => void) {
    this.handler = (event: KeyboardEvent) => {
      if (this.suspended) return;
      if (isTextTarget(event.target)) return;
      const combo = comboFromKeyEvent(event);
      if (combo && (this.only === null || this.only.has(combo))) this.onKey(combo);
    };
  }

  start(): void {
    if (this.listening) return;
    window.addEventListener("keydown", this.handler);
    this.listening = true;
  }

  stop(): void {
    window.removeEventListener("keydown", this.handler);
    this.listening = false;
  }
}

export const AcceleratorModifiers: Readonly<Record<string, string>> = {
  Ctrl: "Control",
  Shift: "Shift",
  Alt: "Alt",
  Meta: "Super",
};

/** Tried in order; each must match the whole key code. */
export const AcceleratorKeyRules: readonly { pattern: RegExp; name: (code: string) => string }[] = [
  { pattern: /^Key([A-Z])$/, name: (code) => code.slice(3) },
  { pattern: /^Digit([0-9])$/, name: (code) => code.slice(5) },
  { pattern: /^F[0-9]{1,2}$/, name: (code) => code },
  { pattern: /^Numpad[0-9]$/, name: (code) => code },
  { pattern: /^Space$/, name: (code) => code },
  { pattern: /^(Home|End|PageUp|PageDown|Insert|Delete)$/, name: (code) => code },
];

/** The accelerator text the host's shortcut service takes, or none when the key has no accelerator name. */
export function toAccelerator(combo: string): string | null {
  const parts = combo.split("+");
  const code = parts.pop() ?? "";
  if (code === "") return null;
  const names: string[] = [];
  for (const modifier of parts) {
    if (!Object.prototype.hasOwnProperty.call(AcceleratorModifiers, modifier)) return null;
    names.push(AcceleratorModifiers[modifier]);
  }
  const rule = AcceleratorKeyRules.find((r) => r.pattern.test(code));
  if (!rule) return null;
  names.push(rule.name(code));
  return names.join("+");
}

/**
 * Whether the host's system-wide shortcut service is ever offered the combination: only those with an
 * accelerator name are. Inside the host any other combination never fires, and the screens say so.
 */
export function canRegisterSystemWide(combo: string): boolean {
  return toAccelerator(combo) !== null;
}

/** The host's two shortcut requests, as the on-demand chunk wraps them. */
export interface ShortcutService {
  unregisterAll(): Promise<unknown>;
  register(accelerator: string, onMessage: (message: { state?: unknown }) => void): Promise<unknown>;
}

export interface GlobalShortcutOptions {
  /** Defaults to the page's own flag. */
  insideHost?: boolean;
  /** Defaults to the on-demand chunk; tests pass a fake. */
  loadService?: () => Promise<ShortcutService>;
  /** Defaults to the page's one registrar, which serialises every run. */
  registrar?: ShortcutRegistrar;
}

let servicePromise: Promise<ShortcutService> | null = null;

async function loadShortcutChunk(): Promise<ShortcutService> {
  // Loaded on first use only; a failed load is tried again next time.
  if (!servicePromise) {
    servicePromise = import("./globalShortcutChunk").then((m): ShortcutService => m);
    servicePromise.catch(() => {
      servicePromise = null;
    });
  }
  return servicePromise;
}

/** The host's bridge is there before any page script runs, so its presence now answers for the whole page. */
function pageInsideHost(): boolean {
  return hostBridge() !== undefined;
}

/**
 * What one registration run left: the combinations the host now holds system-wide and those the desktop
 * refused (each in list order). A combination without an accelerator name is in neither: it is never
 * offered to the desktop. `unavailable` says the shortcut service itself could not be reached, so nothing
 * was asked of the desktop at all.
 */
export interface HotkeyRegistration {
  registered: string[];
  refused: string[];
  unavailable?: boolean;
}

type PressHandler = (combo: string) => void;

interface Run {
  combos: readonly string[];
  onPress: PressHandler;
  options: GlobalShortcutOptions;
  waiters: ((result: HotkeyRegistration) => void)[];
}

/**
 * Runs registrations one after another, so one run's "unregister all" never lands between another run's
 * registrations (which would make the desktop refuse a combination the page itself holds). A run asked for
 * while another is under way waits; a newer one replaces it, and the run under way stops offering its
 * remaining combinations. Every caller hears the outcome of the newest list, which is what the host holds.
 */
export class ShortcutRegistrar {
  private busy = false;
  private next: Run | null = null;

  register(combos: readonly string[], onPress: PressHandler, options: GlobalShortcutOptions = {}): Promise<HotkeyRegistration> {
    return new Promise((resolve) => {
      const waiters = this.next ? [...this.next.waiters, resolve] : [resolve];
      this.next = { combos: [...combos], onPress, options, waiters };
      if (!this.busy) void this.drain();
    });
  }

  private async drain(): Promise<void> {
    this.busy = true;
    const finished: ((result: HotkeyRegistration) => void)[] = [];
    let result: HotkeyRegistration = { registered: [], refused: [] };
    while (this.next) {
      const run = this.next;
      this.next = null;
      finished.push(...run.waiters);
      result = await registerOnce(run.combos, run.onPress, run.options, () => this.next !== null);
    }
    this.busy = false;
    for (const done of finished) done(result);
  }
}

const pageRegistrar = new ShortcutRegistrar();

async function registerOnce(
  combos: readonly string[],
  onPress: PressHandler,
  options: GlobalShortcutOptions,
  superseded: () => boolean,
): Promise<HotkeyRegistration> {
  const result: HotkeyRegistration = { registered: [], refused: [] };
  let service: ShortcutService;
  try {
    const inside = options.insideHost ?? pageInsideHost();
    if (!inside) return result;
    service = await (options.loadService ?? loadShortcutChunk)();
    await service.unregisterAll();
  } catch (error) {
    // Without the service or a clean slate nothing is held system-wide, and the desktop was never asked.
    console.warn("[zentu] system-wide shortcuts are not available", error);
    return { registered: [], refused: [], unavailable: true };
  }
  for (const combo of combos) {
    // A newer list is waiting: it starts by unregistering everything, so the rest of this one is moot.
    if (superseded()) break;
    const accelerator = toAccelerator(combo);
    if (!accelerator) continue;
    try {
      await service.register(accelerator, (message) => {
        if (message && message.state === "Pressed") onPress(combo);
      });
      result.registered.push(combo);
    } catch (error) {
      console.warn("[zentu] failed to register global shortcut", accelerator, error);
      result.refused.push(combo);
    }
  }
  return result;
}

/**
 * Replaces every shortcut the page holds with those of the list (inside the host only; outside it nothing is
 * registered or refused). A combination without an accelerator name is skipped without a word.
 */
export function registerGlobalShortcuts(
  combos: readonly string[],
  onPress: (combo: string) => void,
  options: GlobalShortcutOptions = {},
): Promise<HotkeyRegistration> {
  return (options.registrar ?? pageRegistrar).register(combos, onPress, options);
}

/** A key as far as the hotkey registration reads it. */
export interface HotkeyBindingLike {
  enabled: boolean;
  trigger: { kind: string; code?: unknown };
}

/** The combinations of the enabled hotkey keys, in list order, without repeats or empty texts. */
export function hotkeyCombos(bindings: readonly HotkeyBindingLike[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const b of bindings) {
    if (!b?.enabled || b.trigger?.kind !== "hotkey") continue;
    const code = b.trigger.code;
    if (typeof code !== "string" || code === "" || seen.has(code)) continue;
    seen.add(code);
    out.push(code);
  }
  return out;
}

/**
 * Registers the list's hotkeys system-wide; each press reaches the engine read at press time, so a page whose
 * modules are gone ignores it. Settles with what the host holds and what it refused.
 */
export function registerHotkeys(
  bindings: readonly HotkeyBindingLike[],
  engine: () => { keyDown(code: string): void } | null | undefined,
  options: GlobalShortcutOptions = {},
): Promise<HotkeyRegistration> {
  return registerGlobalShortcuts(
    hotkeyCombos(bindings),
    (combo) => engine()?.keyDown(combo),
    options,
  );
}
