import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Action, Binding, TimerTrigger } from "../engine/types";
import { Inspector, type InspectorProps } from "./inspector";
import { KeyEditor, type KeyEditorProps } from "./keyEditor";
import { moveStackAction, timerWithMinutes, timerWithSeconds } from "./keyEditorOps";

const base = (extra: Partial<Binding> = {}): Binding => ({
  id: "k1",
  name: "Boom",
  enabled: true,
  trigger: { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 },
  actions: [],
  cooldownMs: 2000,
  page: 0,
  slot: 0,
  ...extra,
});

function editor(binding = base(), extra: Partial<KeyEditorProps> = {}) {
  const props: KeyEditorProps = {
    binding,
    media: ["a.png", "b.mp3", "c.mov"],
    customGestures: [],
    onSave: vi.fn(),
    onCancel: vi.fn(),
    onTest: vi.fn(),
    setHotkeyCapture: vi.fn(),
    mediaUrl: (n) => `m://${n}`,
    ...extra,
  };
  render(<KeyEditor {...props} />);
  const saved = () => (props.onSave as ReturnType<typeof vi.fn>).mock.calls.at(-1)![0] as Binding;
  const save = () => {
    fireEvent.click(screen.getByText("Save key"));
    return saved();
  };
  return { props, save };
}

describe("editor operations", () => {
  it.each([
    [0, 2, [2, 3, 1]],
    [2, 0, [3, 1, 2]],
    [1, 1, [1, 2, 3]],
  ])("moves from %i to %i giving %j", (from, to, order) => {
    const actions = [1, 2, 3].map((n) => ({ type: "text", text: String(n) }) as unknown as Action);
    expect(moveStackAction(base({ actions }), from, to).actions.map((a) => (a as { text: string }).text)).toEqual(order.map(String));
  });

  const timer = (seconds: number): TimerTrigger => ({ kind: "timer", mode: "interval", seconds });
  it.each([
    ["minutes 0 with seconds 0", timerWithMinutes(timer(0), "0").seconds, 1],
    ["seconds 0 with minutes 0", timerWithSeconds(timer(30), "0").seconds, 1],
    ["minutes 700 keep the seconds part", timerWithMinutes(timer(65), "700").seconds, 42_005],
    ["seconds 75 are stored as 59", timerWithSeconds(timer(120), "75").seconds, 179],
    ["cleared minutes read 0", timerWithMinutes(timer(125), "").seconds, 5],
  ])("%s", (_n, got, want) => expect(got).toBe(want));
});

describe("KeyEditor", () => {
  it("number fields fall back: cleared hold frames 1, typed 250 kept, window 0 → 2000, cleared cooldown 0", () => {
    const { save } = editor();
    const hold = screen.getByLabelText(/Hold frames/) as HTMLInputElement;
    fireEvent.change(hold, { target: { value: "" } });
    expect(hold.value).toBe("1");
    fireEvent.change(hold, { target: { value: "250" } });
    fireEvent.change(screen.getByLabelText("Cooldown (ms)"), { target: { value: "" } });
    let key = save();
    expect(key.trigger).toMatchObject({ holdFrames: 250 });
    expect(key.cooldownMs).toBe(0);
    fireEvent.change(screen.getByLabelText("Trigger kind"), { target: { value: "combo" } });
    fireEvent.change(screen.getByLabelText("Window (ms)"), { target: { value: "0" } });
    key = save();
    expect(key.trigger).toMatchObject({ kind: "combo", windowMs: 2000 });
  });

  it("switching gesture → face → gesture gives the defaults again", () => {
    const { save } = editor(base({ trigger: { kind: "gesture", gesture: "Victory", minConfidence: 0.9, holdFrames: 12 } }));
    fireEvent.change(screen.getByLabelText("Trigger kind"), { target: { value: "face" } });
    fireEvent.change(screen.getByLabelText("Trigger kind"), { target: { value: "gesture" } });
    expect(save().trigger).toEqual({ kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 });
  });

  it("captures Escape as a combination, then Escape closes without saving", () => {
    const { props, save } = editor(base({ trigger: { kind: "hotkey", code: "F8" } }));
    fireEvent.click(screen.getByText("F8", { selector: "button" }));
    expect(props.setHotkeyCapture).toHaveBeenLastCalledWith(true);
    expect(screen.getByText("Press a key or combo…")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(props.onCancel).not.toHaveBeenCalled();
    expect(props.setHotkeyCapture).toHaveBeenLastCalledWith(false);
    expect(save().trigger).toEqual({ kind: "hotkey", code: "Escape" });
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(props.onCancel).toHaveBeenCalledTimes(1);
  });

  it("Shift alone keeps capturing; Shift+A stores Shift+KeyA shown as Shift+A", () => {
    const { save } = editor(base({ trigger: { kind: "hotkey", code: "F8" } }));
    fireEvent.click(screen.getByText("F8", { selector: "button" }));
    fireEvent.keyDown(window, { key: "Shift", code: "ShiftLeft", shiftKey: true });
    expect(screen.getByText("Press a key or combo…")).toBeTruthy();
    fireEvent.keyDown(window, { key: "A", code: "KeyA", shiftKey: true });
    expect(screen.getByText("Shift+A", { selector: "button" })).toBeTruthy();
    expect(save().trigger).toEqual({ kind: "hotkey", code: "Shift+KeyA" });
  });

  it("offers only visual files to an overlay and only sounds to a sound", () => {
    editor(base({ actions: [{ type: "overlay", url: "", durationMs: 3000, position: "center", widthFrac: 0.35 }, { type: "sound", url: "", volume: 1 }] }));
    const selects = document.querySelectorAll(".stack-controls select");
    const texts = (i: number) => Array.from(selects[i].querySelectorAll("option")).map((o) => o.textContent);
    expect(texts(0)).toEqual(["choose media…", "a.png"]);
    expect(texts(2)).toEqual(["choose media…", "b.mp3"]);
  });

  it("adds an action with its default, test-fires the unsaved copy and never changes the given key", () => {
    const key = base();
    const { props } = editor(key);
    fireEvent.change(screen.getByLabelText("Add action"), { target: { value: "sound" } });
    fireEvent.click(screen.getByText("Test fire"));
    const tested = (props.onTest as ReturnType<typeof vi.fn>).mock.calls[0][0] as Binding;
    expect(tested.actions).toEqual([{ type: "sound", url: "m://b.mp3", volume: 1 }]);
    expect(key.actions).toEqual([]);
  });

  it("a press on the backdrop cancels, a press inside the dialog does not", () => {
    const { props } = editor();
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(props.onCancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector(".modal-overlay")!);
    expect(props.onCancel).toHaveBeenCalledTimes(1);
  });
});

describe("Inspector", () => {
  const inspect = (binding: Binding | null) => {
    const props: InspectorProps = {
      binding,
      onTest: vi.fn(),
      onDelete: vi.fn(),
      onToggleEnabled: vi.fn(),
      onToggleAction: vi.fn(),
      onOpenEditor: vi.fn(),
    };
    render(<Inspector {...props} />);
    return props;
  };

  it("without a key asks the user to pick one", () => {
    inspect(null);
    expect(screen.getByText(/Select a key to inspect it/)).toBeTruthy();
  });

  it("writes delays, cooldown and the disabled chip", () => {
    const props = inspect(
      base({
        enabled: false,
        cooldownMs: 0,
        actions: [
          { type: "replay", delayMs: 0 },
          { type: "sound", url: "/media/boom.mp3", volume: 1, delayMs: 500, disabled: true },
        ],
      }),
    );
    expect(screen.getByText("1. Save replay")).toBeTruthy();
    const second = screen.getByText("2. Sound · boom.mp3 · +500 ms");
    expect(second.closest("button")!.className).toBe("chip-toggle off");
    expect(second.closest("button")!.getAttribute("title")).toBe("Click to re-enable this action");
    expect(screen.getByText("Cooldown · 0.0 s")).toBeTruthy();
    expect(screen.getByText("Disabled")).toBeTruthy();
    fireEvent.click(second);
    expect(props.onToggleAction).toHaveBeenCalledWith(props.binding, 1);
    fireEvent.click(screen.getByLabelText("Delete Boom"));
    expect(props.onDelete).toHaveBeenCalled();
  });
});

describe("editor fields as a user reads them", () => {
  it("ends a hotkey capture at a press elsewhere, so typing into the label types there", () => {
    const { props, save } = editor(base({ trigger: { kind: "hotkey", code: "F8" } }));
    const capture = screen.getByText("F8", { selector: "button" });
    fireEvent.click(capture);
    fireEvent.pointerDown(screen.getByText("Press a key or combo…"));
    expect(screen.getByText("Press a key or combo…")).toBeTruthy();
    const label = screen.getByLabelText("Label");
    fireEvent.pointerDown(label);
    expect(props.setHotkeyCapture).toHaveBeenLastCalledWith(false);
    expect(screen.getByText("F8", { selector: "button" })).toBeTruthy();
    fireEvent.keyDown(label, { key: "H", code: "KeyH" });
    fireEvent.change(label, { target: { value: "Hotkey" } });
    expect(save()).toMatchObject({ name: "Hotkey", trigger: { kind: "hotkey", code: "F8" } });
  });

  it("shows a deleted custom gesture as the chosen entry, and any real choice replaces it", () => {
    const { save } = editor(base({ trigger: { kind: "gesture", gesture: "custom:gone", minConfidence: 0.6, holdFrames: 5 } }), {
      customGestures: [{ id: "wave", name: "Wave", landmarks: [] } as never],
    });
    const select = screen.getByLabelText("Gesture") as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe("Deleted gesture");
    expect(select.value).toBe("custom:gone");
    fireEvent.change(select, { target: { value: "Thumb_Up" } });
    expect(save().trigger).toMatchObject({ gesture: "Thumb_Up" });
    expect(Array.from(select.options).some((o) => o.textContent === "Deleted gesture")).toBe(false);
  });

  it("writes a unit beside every number field and a visible name beside every slider", () => {
    editor(
      base({
        trigger: { kind: "combo", first: "Thumb_Up", second: "Victory", windowMs: 2000, minConfidence: 0.6, holdFrames: 3 },
        actions: [
          { type: "overlay", url: "", durationMs: 3000, position: "center", widthFrac: 0.35 },
          { type: "sound", url: "", volume: 0.8 },
          { type: "text", text: "hi", fontSize: 48, color: "#ffffff", position: "center", durationMs: 2000 },
          { type: "effect", effect: "shake", color: "#ffffff", intensity: 0.6, durationMs: 600 },
          { type: "tts", text: "hi", rate: 1.5, volume: 0.5 },
        ],
      }),
    );
    const units = Array.from(document.querySelectorAll<HTMLInputElement>('input[type="number"]')).map(
      (input) => `${input.title || input.closest("label")?.firstElementChild?.textContent}:${input.closest(".unit-field")?.getAttribute("data-unit")}`,
    );
    expect(units).toEqual([
      "Window (ms):ms",
      "duration ms:ms",
      "delay after trigger (ms):ms",
      "delay after trigger (ms):ms",
      "font size px:px",
      "duration ms:ms",
      "delay after trigger (ms):ms",
      "duration ms:ms",
      "delay after trigger (ms):ms",
      "delay after trigger (ms):ms",
      "Cooldown (ms):ms",
    ]);
    const sliders = Array.from(document.querySelectorAll<HTMLInputElement>('.stack-controls input[type="range"]')).map(
      (input) => input.closest("label")?.textContent,
    );
    expect(sliders).toEqual(["volume80%", "intensity60%", "speech rate1.5×", "volume50%"]);
  });
});
