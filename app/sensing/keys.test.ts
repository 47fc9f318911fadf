import { afterEach, describe, expect, it, vi } from "vitest";
import {
  KeyListener,
  comboFromKeyEvent,
  registerGlobalShortcuts,
  registerHotkeys,
  toAccelerator,
  ShortcutRegistrar,
  type HotkeyBindingLike,
  type ShortcutService,
} from "./keys";

const ev = (code: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
  code,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("comboFromKeyEvent", () => {
  it.each([
    [ev("ShiftLeft", { shiftKey: true }), null],
    [ev("Control", { ctrlKey: true }), null],
    [ev("MetaRight", { metaKey: true }), null],
    [ev("AltLeft"), null],
    [ev("KeyA", { shiftKey: true }), "Shift+KeyA"],
    [ev("F5", { ctrlKey: true, altKey: true, shiftKey: true }), "Ctrl+Shift+Alt+F5"],
    [ev("KeyK", { metaKey: true, ctrlKey: true }), "Ctrl+Meta+KeyK"],
    [ev("F8"), "F8"],
    [ev("ShiftLock"), "ShiftLock"],
  ])("%o gives %s", (event, combo) => {
    expect(comboFromKeyEvent(event)).toBe(combo);
  });
});

describe("toAccelerator", () => {
  it.each([
    ["Ctrl+Shift+Alt+F5", "Control+Shift+Alt+F5"],
    ["Ctrl+Shift+KeyA", "Control+Shift+A"],
    ["Meta+KeyK", "Super+K"],
    ["Meta+F12", "Super+F12"],
    ["Alt+Digit3", "Alt+3"],
    ["Digit0", "0"],
    ["Numpad7", "Numpad7"],
    ["F24", "F24"],
    ["Space", "Space"],
    ["Shift+PageDown", "Shift+PageDown"],
    ["Delete", "Delete"],
    ["ArrowUp", null],
    ["Ctrl+Minus", null],
    ["Enter", null],
    ["NumpadAdd", null],
    ["F123", null],
    ["Keya", null],
    ["KeyAB", null],
    ["Ctrl+", null],
    ["", null],
    ["Hyper+KeyA", null],
  ])("%s becomes %s", (combo, accelerator) => {
    expect(toAccelerator(combo)).toBe(accelerator);
  });
});

describe("KeyListener", () => {
  let listener: KeyListener | null = null;
  afterEach(() => {
    listener?.stop();
    document.body.innerHTML = "";
  });

  function press(target: EventTarget, code: string, init: KeyboardEventInit = {}) {
    const e = new KeyboardEvent("keydown", { code, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  }

  it("passes combinations from the window, not from fields, not while suspended, not after stop", () => {
    const onKey = vi.fn();
    listener = new KeyListener(onKey);
    listener.start();
    document.body.innerHTML =
      '<input id="i"><textarea id="t"></textarea><select id="s"></select><div id="d"></div><button id="b"></button>';
    const editable = document.getElementById("d")!;
    // jsdom does not compute isContentEditable; the browser test covers a real contenteditable element.
    Object.defineProperty(editable, "isContentEditable", { value: true });
    const e = press(document.body, "KeyA", { ctrlKey: true });
    expect(e.defaultPrevented).toBe(false);
    for (const id of ["i", "t", "s", "d"]) press(document.getElementById(id)!, "KeyB");
    press(document.getElementById("b")!, "KeyC");
    press(document.body, "ShiftLeft", { shiftKey: true });
    listener.suspended = true;
    press(document.body, "KeyD");
    listener.suspended = false;
    press(window, "KeyE");
    listener.stop();
    press(document.body, "KeyF");
    expect(onKey.mock.calls).toEqual([["Ctrl+KeyA"], ["KeyC"], ["KeyE"]]);
  });

  it("with a set of combinations passes only those, and all again when the set is cleared", () => {
    const onKey = vi.fn();
    listener = new KeyListener(onKey);
    listener.start();
    listener.only = new Set(["F8", "Ctrl+KeyA"]);
    for (const [code, init] of [["F8", {}], ["F9", {}], ["KeyA", { ctrlKey: true }], ["KeyA", {}]] as const) press(document.body, code, init);
    listener.only = null;
    press(document.body, "F9");
    expect(onKey.mock.calls).toEqual([["F8"], ["Ctrl+KeyA"], ["F9"]]);
  });
});

/** A stand-in for the host's shortcut service that records every request in order. */
function fakeService(refuse: string[] = []) {
  const log: string[] = [];
  const handlers = new Map<string, (m: { state?: unknown }) => void>();
  const service: ShortcutService = {
    async unregisterAll() {
      log.push("unregisterAll");
    },
    async register(accelerator, onMessage) {
      log.push("register " + accelerator);
      await Promise.resolve();
      if (refuse.includes(accelerator)) throw new Error("taken");
      handlers.set(accelerator, onMessage);
    },
  };
  return { service, log, handlers };
}

describe("registerGlobalShortcuts", () => {
  it("makes no request outside the host", async () => {
    const load = vi.fn();
    await expect(registerGlobalShortcuts(["F8"], vi.fn(), { insideHost: false, loadService: load })).resolves.toEqual({
      registered: [],
      refused: [],
    });
    expect(load).not.toHaveBeenCalled();
  });

  it("unregisters all, then registers each accelerator in order; combinations without one are never offered", async () => {
    const { service, log } = fakeService();
    const result = await registerGlobalShortcuts(["F8", "ArrowUp", "Ctrl+Minus", "Enter", "Ctrl+Shift+KeyA"], vi.fn(), {
      insideHost: true,
      loadService: async () => service,
    });
    expect(log).toEqual(["unregisterAll", "register F8", "register Control+Shift+A"]);
    // Not refused either: the desktop was never asked, so nothing may say it said no.
    expect(result).toEqual({ registered: ["F8", "Ctrl+Shift+KeyA"], refused: [] });
  });

  it("warns about a refused shortcut and goes on with the next", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { service, log } = fakeService(["F8"]);
    const result = await registerGlobalShortcuts(["F8", "F9"], vi.fn(), { insideHost: true, loadService: async () => service });
    expect(log).toEqual(["unregisterAll", "register F8", "register F9"]);
    expect(result).toEqual({ registered: ["F9"], refused: ["F8"] });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe("[zentu] failed to register global shortcut");
    expect(warn.mock.calls[0][1]).toBe("F8");
    expect(warn.mock.calls[0][2]).toBeInstanceOf(Error);
  });

  it.each([
    ["the module fails to load", async () => Promise.reject(new Error("chunk"))],
    [
      "unregister all fails",
      async () => ({ unregisterAll: () => Promise.reject(new Error("no")), register: vi.fn() }) as ShortcutService,
    ],
  ])("registers nothing and says the service is unavailable, not that the desktop refused, when %s", async (_label, loadService) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(registerGlobalShortcuts(["F8", "Ctrl+KeyB"], vi.fn(), { insideHost: true, loadService })).resolves.toEqual({
      registered: [],
      refused: [],
      unavailable: true,
    });
  });

  it("runs one registration at a time; a newer list replaces a waiting one and ends the run under way", async () => {
    const log: string[] = [];
    const held = new Set<string>();
    const gates: (() => void)[] = [];
    // The desktop refuses what is held already, as X11 does for a grab the page made itself.
    const service: ShortcutService = {
      unregisterAll: async () => {
        log.push("unregisterAll");
        held.clear();
      },
      register: (accelerator) =>
        new Promise((done, fail) => {
          log.push(`register ${accelerator}`);
          gates.push(() => {
            if (held.has(accelerator)) return fail(new Error("taken"));
            held.add(accelerator);
            done(null);
          });
        }),
    };
    const registrar = new ShortcutRegistrar();
    const options = { insideHost: true, loadService: async () => service, registrar };
    const first = registrar.register(["F8", "F9"], vi.fn(), options);
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    const second = registrar.register(["F8", "F7"], vi.fn(), options);
    const third = registrar.register(["F8", "F6"], vi.fn(), options);
    gates.shift()!();
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    gates.shift()!();
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    gates.shift()!();
    const newest = { registered: ["F8", "F6"], refused: [] };
    await expect(first).resolves.toEqual(newest);
    await expect(second).resolves.toEqual(newest);
    await expect(third).resolves.toEqual(newest);
    // The first run stopped after F8; the second list never ran; nothing was refused.
    expect(log).toEqual(["unregisterAll", "register F8", "unregisterAll", "register F8", "register F6"]);
    expect([...held]).toEqual(["F8", "F6"]);
  });

  it("hands the stored combination to onPress on Pressed only", async () => {
    const { service, handlers } = fakeService();
    const onPress = vi.fn();
    await registerGlobalShortcuts(["Alt+Digit3"], onPress, { insideHost: true, loadService: async () => service });
    const handler = handlers.get("Alt+3")!;
    handler({ state: "Pressed" });
    handler({ state: "Released" });
    handler({});
    expect(onPress.mock.calls).toEqual([["Alt+Digit3"]]);
  });
});

describe("registerHotkeys", () => {
  const key = (code: string, enabled = true, kind = "hotkey"): HotkeyBindingLike => ({ enabled, trigger: { kind, code } });

  it("registers enabled hotkey combinations once each, in list order, and presses reach the current engine", async () => {
    const { service, log, handlers } = fakeService();
    let engine: { keyDown: (code: string) => void } | null = { keyDown: vi.fn() };
    const first = engine;
    await registerHotkeys(
      [key("F9"), key("F8"), key("F9"), key("F7", false), key(""), key("F6", true, "gesture"), key("F8")],
      () => engine,
      { insideHost: true, loadService: async () => service },
    );
    expect(log).toEqual(["unregisterAll", "register F9", "register F8"]);
    handlers.get("F8")!({ state: "Pressed" });
    expect(first.keyDown).toHaveBeenCalledTimes(1);
    expect(first.keyDown).toHaveBeenCalledWith("F8");
    engine = null;
    expect(() => handlers.get("F8")!({ state: "Pressed" })).not.toThrow();
  });
});
