import { beforeEach, describe, expect, it } from "vitest";
import { DeckModel, type ConfirmQuestion, type DeckHost, type DeckState } from "./deckModel";
import type { Binding } from "./types";

function key(id: string, page: number | undefined, slot: number | undefined, extra: Partial<Binding> = {}): Binding {
  const k: Binding = {
    id,
    name: `Key ${id}`,
    enabled: true,
    trigger: { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 },
    actions: [],
    cooldownMs: 2000,
    ...extra,
  };
  if (page !== undefined) k.page = page;
  if (slot !== undefined) k.slot = slot;
  return k;
}

/** A root stand-in that records every commit and answers confirmations as told. */
class FakeRoot implements DeckHost {
  s: DeckState = { bindings: [], currentPage: 0, pageCount: 1, selectedId: null, media: [] };
  commits: Binding[][] = [];
  editing: Binding | null = null;
  asked: ConfirmQuestion[] = [];
  storedCounts: number[] = [];
  answer = true;
  state = () => this.s;
  commitKeys = (list: Binding[]) => {
    this.commits.push(list);
    this.s = { ...this.s, bindings: list };
  };
  setSelectedId = (id: string | null) => (this.s = { ...this.s, selectedId: id });
  setEditingKey = (k: Binding | null) => (this.editing = k);
  setPageCount = (n: number) => {
    this.storedCounts.push(n);
    this.s = { ...this.s, pageCount: n };
  };
  setCurrentPage = (p: number) => (this.s = { ...this.s, currentPage: p });
  requestConfirm = (question: ConfirmQuestion, action: () => void) => {
    this.asked.push(question);
    if (this.answer) action();
  };
  mediaUrl = (name: string) => `media://${name}`;
}

let root: FakeRoot;
let deck: DeckModel;
beforeEach(() => {
  root = new FakeRoot();
  deck = new DeckModel(root);
});

describe("moveKey", () => {
  it("swaps with the key on the target slot, both saved in one list", () => {
    root.s.bindings = [key("a", 0, 2), key("b", 0, 7)];
    deck.moveKey("a", 7);
    expect(root.commits).toHaveLength(1);
    expect(root.commits[0].map((k) => [k.id, k.page, k.slot])).toEqual([
      ["a", 0, 7],
      ["b", 0, 2],
    ]);
  });

  it("onto an empty slot changes only the mover; onto its own slot saves an equal list", () => {
    const b = key("b", 0, 3);
    root.s.bindings = [key("a", 0, 2), b];
    deck.moveKey("a", 9);
    expect(root.commits[0][0].slot).toBe(9);
    expect(root.commits[0][1]).toBe(b);
    deck.moveKey("a", 9);
    expect(root.commits[1]).toEqual(root.commits[0]);
  });

  it("swaps only the first of several keys sharing the place, and gives a pageless mover's page as 0", () => {
    root.s = { ...root.s, currentPage: 1 };
    root.s.bindings = [key("m", undefined, 4), key("x", 1, 0), key("y", 1, 0)];
    deck.moveKey("m", 0);
    expect(root.commits[0].map((k) => [k.id, k.page, k.slot])).toEqual([
      ["m", 1, 0],
      ["x", 0, 4],
      ["y", 1, 0],
    ]);
  });

  it("does nothing for an unknown id", () => {
    root.s.bindings = [key("a", 0, 2)];
    deck.moveKey("zzz", 1);
    expect(root.commits).toHaveLength(0);
  });
});

describe("createKeyAt", () => {
  it("with a type makes a named key with one default action, appended, saved and selected", () => {
    root.s = { ...root.s, currentPage: 2, media: ["a.mp3"], bindings: [key("old", 0, 0)] };
    deck.createKeyAt(4, "sound");
    const list = root.commits[0];
    expect(list).toHaveLength(2);
    const made = list[1];
    expect(made).toMatchObject({ name: "Sound", page: 2, slot: 4 });
    expect(made.actions).toEqual([{ type: "sound", url: "media://a.mp3", volume: 1 }]);
    expect(root.s.selectedId).toBe(made.id);
  });

  it("without a type only opens the editor: nothing committed", () => {
    deck.createKeyAt(3);
    expect(root.commits).toHaveLength(0);
    expect(root.editing).toMatchObject({ page: 0, slot: 3, name: "New key" });
  });
});

describe("applyTrigger", () => {
  const custom = "gesture:custom:abc";
  it.each([
    ["a different gesture resets confidence and hold", { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.8, holdFrames: 10 }, custom, { kind: "gesture", gesture: "custom:abc", minConfidence: 0.6, holdFrames: 5 }],
    ["a kind replaces another kind with its default", { kind: "hotkey", code: "F8" }, "timer", { kind: "timer", mode: "interval", seconds: 60 }],
  ] as const)("%s", (_name, trigger, payload, expected) => {
    const k = key("k", 0, 0, { trigger: trigger as Binding["trigger"] });
    root.s.bindings = [k];
    deck.applyTrigger(k, payload);
    expect(root.commits[0][0].trigger).toEqual(expected);
    expect(root.s.selectedId).toBe("k");
  });

  it.each([
    ["the same custom gesture", { kind: "gesture", gesture: "custom:abc", minConfidence: 0.9, holdFrames: 9 }, custom],
    ["the same kind", { kind: "timer", mode: "interval", seconds: 5 }, "timer"],
  ] as const)("changes and saves nothing for %s", (_name, trigger, payload) => {
    const k = key("k", 0, 0, { trigger: trigger as Binding["trigger"] });
    root.s.bindings = [k];
    deck.applyTrigger(k, payload);
    expect(root.commits).toHaveLength(0);
    expect(root.s.selectedId).toBeNull();
  });
});

describe("actions and switches", () => {
  it("toggleAction twice leaves disabled false; other actions untouched", () => {
    const k = key("k", 0, 0, { actions: [{ type: "replay" }, { type: "mic", command: "toggle" }] });
    root.s.bindings = [k];
    deck.toggleAction(k, 0);
    expect(root.s.bindings[0].actions[0]).toEqual({ type: "replay", disabled: true });
    deck.toggleAction(root.s.bindings[0], 0);
    expect(root.s.bindings[0].actions).toEqual([{ type: "replay", disabled: false }, { type: "mic", command: "toggle" }]);
    expect(k.actions[0]).toEqual({ type: "replay" });
  });

  it("addAction appends the default action and selects the key", () => {
    const k = key("k", 0, 0);
    root.s.bindings = [k];
    deck.addAction(k, "overlay");
    expect(root.s.bindings[0].actions).toHaveLength(1);
    expect(root.s.bindings[0].actions[0].type).toBe("overlay");
    expect(root.s.selectedId).toBe("k");
  });

  it("toggleKeyEnabled flips the list element and keeps the selection", () => {
    root.s = { ...root.s, selectedId: "other", bindings: [key("k", 0, 0)] };
    deck.toggleKeyEnabled(root.s.bindings[0]);
    expect(root.s.bindings[0].enabled).toBe(false);
    expect(root.s.selectedId).toBe("other");
  });
});

describe("deleteKey", () => {
  it("asks with the key's name and clears the selection of the deleted key", () => {
    const k = key("k", 0, 0, { name: "Boom" });
    root.s = { ...root.s, selectedId: "k", bindings: [k, key("j", 0, 1)] };
    deck.deleteKey(k);
    expect(root.asked[0]).toEqual({ kind: "key", name: "Boom", count: 1 });
    expect(root.s.bindings.map((b) => b.id)).toEqual(["j"]);
    expect(root.s.selectedId).toBeNull();
  });

  it("cancelled changes nothing", () => {
    root.answer = false;
    const k = key("k", 0, 0);
    root.s.bindings = [k];
    deck.deleteKey(k);
    expect(root.commits).toHaveLength(0);
  });
});

describe("pages", () => {
  it("addPage hands the new count on and shows the new last page", () => {
    root.s = { ...root.s, pageCount: 2, currentPage: 0 };
    deck.addPage();
    expect(root.s).toMatchObject({ pageCount: 3, currentPage: 2 });
    expect(root.storedCounts).toEqual([3]);
    expect(root.commits).toHaveLength(0);
  });

  it("deletePage in the middle drops its keys, shifts later pages back and keeps the page number", () => {
    root.s = { ...root.s, pageCount: 3, currentPage: 1, selectedId: "p1" };
    root.s.bindings = [key("p0", undefined, 0), key("p1", 1, 0), key("p2", 2, 5)];
    deck.deletePage();
    expect(root.commits[0].map((k) => [k.id, k.page])).toEqual([
      ["p0", undefined],
      ["p2", 1],
    ]);
    expect(root.s).toMatchObject({ pageCount: 2, currentPage: 1, selectedId: null });
    expect(root.storedCounts).toEqual([2]);
  });

  it("deleting the last page shows the new last page", () => {
    root.s = { ...root.s, pageCount: 3, currentPage: 2 };
    deck.deletePage();
    expect(root.s).toMatchObject({ pageCount: 2, currentPage: 1 });
  });

  it("a single page is never deleted and nothing is asked", () => {
    deck.deletePage();
    expect(root.asked).toHaveLength(0);
  });

  it.each([
    [0, [], { kind: "page", name: "1", count: 0 }],
    [0, ["a"], { kind: "page", name: "1", count: 1 }],
    [1, ["a", "b", "c"], { kind: "page", name: "2", count: 3 }],
  ])("on page %i with keys %j asks with the shown number and the key count", (page, ids, question) => {
    root.answer = false;
    root.s = { ...root.s, pageCount: 2, currentPage: page, bindings: ids.map((id, i) => key(id, page, i)) };
    deck.deletePage();
    expect(root.asked[0]).toEqual(question);
    expect(root.storedCounts).toEqual([]);
  });
});
