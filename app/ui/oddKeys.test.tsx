// Whatever a stored deck holds, the views, the formatters, the slot assignment and the engine draw or
// skip it without throwing; a record that still cannot be drawn shows a message in its own place.
import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { assignSlots, raisePageCount } from "../engine/places";
import { gestureKey } from "../engine/testKeys";
import { TriggerEngine } from "../engine/triggerEngine";
import type { Binding } from "../engine/types";
import { DeckGrid } from "./deckGrid";
import { DeckRail } from "./deckRail";
import { describeAction, describeTrigger, triggerBadge } from "./formatters";
import { Inspector } from "./inspector";

const good = gestureKey("good", "Thumb_Up", 5, { name: "Good", page: 0, slot: 0 });
const odd = (over: Record<string, unknown>, slot: number) => ({ ...good, id: `odd-${slot}`, name: `Odd ${slot}`, slot, ...over });
const oddRecords: unknown[] = [
  null,
  5,
  "x",
  odd({ trigger: undefined }, 1),
  odd({ trigger: null }, 2),
  odd({ trigger: { kind: "gesture", minConfidence: 0.6, holdFrames: 5 } }, 3),
  odd({ trigger: { kind: "hotkey" } }, 4),
  odd({ trigger: { kind: "telepathy" } }, 5),
  odd({ actions: { type: "text" } }, 6),
  odd({ actions: [null, 7] }, 7),
  odd({ name: undefined, cooldownMs: "soon" }, 8),
];
const deck = [good, ...oddRecords] as Binding[];
const maps = { firedTicks: new Map(), cooldowns: new Map([["odd-8", 900]]), timerProgress: new Map() };

afterEach(() => vi.restoreAllMocks());

describe("odd stored records", () => {
  it("never throw in the slot assignment, the page count or the engine", () => {
    const placed = assignSlots(deck);
    expect(placed.next).toHaveLength(deck.length);
    expect(placed.next.slice(1, 4)).toEqual([null, 5, "x"]);
    expect(raisePageCount(1, deck)).toBe(1);
    const engine = new TriggerEngine(() => 0);
    engine.bindings = deck;
    expect(() => {
      engine.gestureFrame("Thumb_Up", 0.9);
      engine.faceFrame({ smile: 1, jawOpen: 0, browRaise: 0, pucker: 0 });
      engine.headEvent("nod");
      engine.keyDown("F8");
      engine.audioLevel(0);
      engine.timerTick();
      for (const key of deck) {
        engine.cooldownRemainingMs(key);
        engine.timerProgress(key);
      }
    }).not.toThrow();
  });

  it.each(oddRecords.map((r) => [JSON.stringify(r) ?? String(r), r]))("formatters read %s", (_name, record) => {
    const r = record as { trigger?: unknown; actions?: unknown };
    expect(typeof triggerBadge((r?.trigger ?? record) as Binding["trigger"])).toBe("string");
    expect(typeof describeTrigger((r?.trigger ?? record) as Binding["trigger"])).toBe("string");
    const actions = Array.isArray(r?.actions) ? r.actions : [record];
    for (const action of actions) expect(typeof describeAction(action as Binding["actions"][number])).toBe("string");
  });

  it("the grid and the rail draw every record that is a key, the good one among them", () => {
    const grid = render(<DeckGrid bindings={deck} page={0} selectedId={null} {...maps} onSelect={vi.fn()} onOpen={vi.fn()} onCreateAt={vi.fn()} onAddAction={vi.fn()} onMoveKey={vi.fn()} onSetTrigger={vi.fn()} />);
    expect(screen.getByTitle("Good — Thumbs up")).toBeTruthy();
    expect(grid.container.querySelectorAll(".deck-key")).toHaveLength(15);
    grid.unmount();
    const rail = render(<DeckRail bindings={deck} currentPage={0} pageCount={1} {...maps} onPage={vi.fn()} onFire={vi.fn()} />);
    expect(screen.getByTitle("Good — Thumbs up")).toBeTruthy();
    expect(rail.container.querySelectorAll(".deck-key.mini")).toHaveLength(9);
    rail.unmount();
    for (const record of deck.slice(4)) {
      const view = render(<Inspector binding={record} onTest={vi.fn()} onDelete={vi.fn()} onToggleEnabled={vi.fn()} onToggleAction={vi.fn()} onOpenEditor={vi.fn()} />);
      expect(view.container.querySelector(".inspector")).toBeTruthy();
      view.unmount();
    }
  });

  it("a record that cannot be drawn shows its message in its own slot; the other keys still draw", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const broken = { ...good, id: "broken", slot: 1 } as Binding;
    Object.defineProperty(broken, "name", { get: () => { throw new Error("unreadable name"); } });
    const grid = render(<DeckGrid bindings={[good, broken]} page={0} selectedId={null} {...maps} onSelect={vi.fn()} onOpen={vi.fn()} onCreateAt={vi.fn()} onAddAction={vi.fn()} onMoveKey={vi.fn()} onSetTrigger={vi.fn()} />);
    expect(screen.getByTitle("Good — Thumbs up")).toBeTruthy();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("This key cannot be shown: unreadable name");
    expect(grid.container.querySelectorAll(".deck-key")).toHaveLength(15);
    const inspector = render(<Inspector binding={broken} onTest={vi.fn()} onDelete={vi.fn()} onToggleEnabled={vi.fn()} onToggleAction={vi.fn()} onOpenEditor={vi.fn()} />);
    expect(inspector.container.textContent).toContain("This key cannot be shown: unreadable name");
  });
});
