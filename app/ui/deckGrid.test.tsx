import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Binding } from "../engine/types";
import { DeckGrid, type DeckGridProps } from "./deckGrid";
import { DeckKey } from "./deckKey";
import { ActionDragType, KeyDragType, TriggerDragType } from "./dragTypes";

function key(id: string, slot: number | undefined, extra: Partial<Binding> = {}): Binding {
  return {
    id,
    name: `Key ${id}`,
    enabled: true,
    trigger: { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 },
    actions: [],
    cooldownMs: 2000,
    ...(slot === undefined ? {} : { slot }),
    ...extra,
  };
}

function gridProps(bindings: Binding[], extra: Partial<DeckGridProps> = {}): DeckGridProps {
  return {
    bindings,
    page: 0,
    selectedId: null,
    firedTicks: new Map(),
    cooldowns: new Map(),
    timerProgress: new Map(),
    onSelect: vi.fn(),
    onOpen: vi.fn(),
    onCreateAt: vi.fn(),
    onAddAction: vi.fn(),
    onMoveKey: vi.fn(),
    onSetTrigger: vi.fn(),
    ...extra,
  };
}

/** A drag carrying the given payloads, as the browser hands it to the handlers. */
function dataTransfer(payloads: Record<string, string>) {
  return { types: Object.keys(payloads), getData: (t: string) => payloads[t] ?? "", setData: vi.fn(), effectAllowed: "" };
}

afterEach(() => vi.useRealTimers());

describe("DeckGrid", () => {
  it("shows the later of two keys on a slot, pageless keys on page 0, and no key at slot 15 or more", () => {
    render(<DeckGrid {...gridProps([key("a", 3, { name: "First" }), key("b", 3, { name: "Second" }), key("c", 15, { name: "Far" })])} />);
    const grid = screen.getByRole("grid", { name: "Deck page 1" });
    const cells = grid.querySelectorAll(".deck-key");
    expect(cells).toHaveLength(15);
    expect(cells[3].textContent).toContain("Second");
    expect(grid.textContent).not.toContain("First");
    expect(grid.textContent).not.toContain("Far");
  });

  it.each([
    ["an action on an empty slot creates a key there", 0, { [ActionDragType]: "overlay" }, "onCreateAt", [0, "overlay"]],
    ["an action on a key adds it", 1, { [ActionDragType]: "sound" }, "onAddAction", ["key", "sound"]],
    ["a key on a key moves it (swap)", 1, { [KeyDragType]: "x", [ActionDragType]: "sound" }, "onMoveKey", ["x", 1]],
    ["a trigger on a key applies it", 1, { [TriggerDragType]: "hotkey" }, "onSetTrigger", ["key", "hotkey"]],
  ] as const)("%s", (_n, slot, payloads, handler, args) => {
    const k = key("k", 1);
    const props = gridProps([k]);
    render(<DeckGrid {...props} />);
    const cell = screen.getByRole("grid").querySelectorAll(".deck-key")[slot];
    fireEvent.drop(cell, { dataTransfer: dataTransfer(payloads) });
    const expected = args.map((a) => (a === "key" ? k : a));
    expect(props[handler]).toHaveBeenCalledWith(...expected);
  });

  it("an empty slot refuses a trigger drag and shows no highlight", () => {
    render(<DeckGrid {...gridProps([])} />);
    const cell = screen.getByRole("grid").querySelectorAll(".deck-key")[0];
    const over = fireEvent.dragOver(cell, { dataTransfer: dataTransfer({ [TriggerDragType]: "gesture" }) });
    expect(over).toBe(true); // not cancelled: no drop allowed
    expect(cell.className).toBe("deck-key empty");
    fireEvent.dragOver(cell, { dataTransfer: dataTransfer({ [ActionDragType]: "text" }) });
    expect(cell.className).toBe("deck-key empty drag-over");
  });
});

describe("DeckKey", () => {
  it("stays fired until 700 ms after the last of two fires 500 ms apart", () => {
    vi.useFakeTimers();
    const k = key("k", 0);
    const { rerender, container } = render(<DeckKey binding={k} slot={0} firedTick={0} />);
    const button = () => container.querySelector(".deck-key")!;
    expect(button().classList.contains("fired")).toBe(false);
    rerender(<DeckKey binding={k} slot={0} firedTick={1} />);
    expect(button().classList.contains("fired")).toBe(true);
    act(() => vi.advanceTimersByTime(500));
    rerender(<DeckKey binding={k} slot={0} firedTick={2} />);
    act(() => vi.advanceTimersByTime(650));
    expect(button().classList.contains("fired")).toBe(true);
    act(() => vi.advanceTimersByTime(60));
    expect(button().classList.contains("fired")).toBe(false);
  });

  it("flashes once when first drawn with an earlier fire", () => {
    vi.useFakeTimers();
    const { container } = render(<DeckKey binding={key("k", 0)} slot={0} firedTick={3} />);
    expect(container.querySelector(".fired")).not.toBeNull();
  });

  it.each([
    [250, null, null],
    [1000, "50%", "1.0s"],
    [2430, "100%", "2.4s"],
  ])("with %i ms left draws sweep %s and countdown %s", (left, sweep, countdown) => {
    const { container } = render(<DeckKey binding={key("k", 0)} slot={0} cooldownMs={left} />);
    const sweepEl = container.querySelector<HTMLElement>(".deck-key-sweep");
    expect(sweepEl?.style.getPropertyValue("--time-left") ?? null).toBe(sweep);
    expect(container.querySelector(".deck-key-cooldown")?.textContent ?? null).toBe(countdown);
  });

  it("classes come in order and the tooltip names the trigger", () => {
    const { container } = render(
      <DeckKey binding={key("k", 0, { name: "New key", enabled: false })} slot={0} selected cooldownMs={900} />,
    );
    const button = container.querySelector(".deck-key")!;
    expect(button.className).toBe("deck-key selected off cooling");
    expect(button.getAttribute("title")).toBe("New key — Thumbs up");
  });

  it("shows the combination for a hotkey key", () => {
    const { container } = render(<DeckKey binding={key("k", 0, { trigger: { kind: "hotkey", code: "Ctrl+KeyA" } })} slot={0} />);
    expect(container.querySelector(".deck-key-trigger")!.textContent).toBe("Ctrl+A");
  });

  it("a mini key is not draggable, ignores double-clicks and fires on a click", () => {
    const onSelect = vi.fn();
    const onOpen = vi.fn();
    const { container } = render(<DeckKey binding={key("k", 0)} slot={0} mini onSelect={onSelect} onOpen={onOpen} />);
    const button = container.querySelector(".deck-key")!;
    expect(button.getAttribute("draggable")).toBe("false");
    fireEvent.doubleClick(button);
    fireEvent.click(button);
    expect(onOpen).not.toHaveBeenCalled();
    expect(onSelect).toHaveBeenCalledTimes(1);
  });
});
