import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { gestureKey } from "../engine/testKeys";
import type { Binding } from "../engine/types";
import { isUsableKey, splitDeck } from "./deckContents";
import { DeckLoader, DeckRetryMs, NotSavingError, type DeckLoaderBackend } from "./deckLoader";

const good = gestureKey("good");
const gesture = (over: Record<string, unknown>) => ({ kind: "gesture", gesture: "Open_Palm", minConfidence: 0.6, holdFrames: 4, ...over });

describe("splitDeck", () => {
  it.each([
    { what: "a null", element: null },
    { what: "a number", element: 5 },
    { what: "a text", element: "x" },
    { what: "an array", element: [good] },
    { what: "a key without trigger", element: { ...good, id: "t", trigger: undefined } },
    { what: "a key whose trigger is null", element: { ...good, id: "t", trigger: null } },
    { what: "a gesture trigger without gesture", element: { ...good, id: "t", trigger: gesture({ gesture: undefined }) } },
    { what: "a hotkey trigger whose code is a number", element: { ...good, id: "t", trigger: { kind: "hotkey", code: 8 } } },
    { what: "a trigger of an unknown kind", element: { ...good, id: "t", trigger: { kind: "telepathy" } } },
    { what: "actions that are not an array", element: { ...good, id: "t", actions: { type: "text" } } },
    { what: "an action that is null", element: { ...good, id: "t", actions: [null] } },
    { what: "a key without id", element: { ...good, id: undefined } },
    { what: "a key whose name is an object", element: { ...good, id: "t", name: { en: "x" } } },
    { what: "a second key under a taken id", element: { ...good, name: "twin" } },
  ])("keeps $what aside, as it is, and takes the good key", ({ element }) => {
    const { keys, kept } = splitDeck([good, element]);
    expect(keys).toEqual([good]);
    expect(kept).toEqual([element]);
    expect(kept[0]).toBe(element);
  });

  it("takes keys the page can use even with fields it does not know or numbers it reads safely", () => {
    const newer = { ...good, id: "n", trigger: { kind: "gesture", gesture: "Victory", minScore: 0.7, hands: "both" }, notes: "x" };
    expect(isUsableKey(newer)).toBe(true);
    expect(splitDeck([newer, good]).keys).toEqual([newer, good]);
  });
});

/** A back end whose loads answer from a script, one entry per try. */
function backend(tries: (() => Promise<unknown[]> | unknown[])[], read: boolean[] = []) {
  let n = 0;
  let lastRead = true;
  const saved: unknown[][] = [];
  const b: DeckLoaderBackend = {
    async loadBindings() {
      const i = n++;
      lastRead = read[i] ?? true;
      return (await tries[Math.min(i, tries.length - 1)]()) as Binding[];
    },
    async listMedia() {
      return ["a.png"];
    },
    async saveBindings(list) {
      saved.push([...list]);
    },
    deckWasRead: () => lastRead,
  };
  return { b, saved, tries: () => n };
}

describe("DeckLoader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("hands on the usable keys and writes the kept elements back behind the page's list", async () => {
    const { b, saved } = backend([() => [good, null, 5, "x"]]);
    const loader = new DeckLoader(b);
    const loaded = vi.fn();
    loader.onLoaded = loaded;
    await loader.start();
    expect(loaded).toHaveBeenCalledWith([good], ["a.png"]);
    const added = gestureKey("added");
    await loader.save([good, added]);
    expect(saved).toEqual([[good, added, null, 5, "x"]]);
  });

  it.each([
    { what: "the load rejects", tries: [() => Promise.reject(new Error("unreachable")), () => [good]], read: [] },
    { what: "the store could not read the deck (a 500)", tries: [() => [], () => [good]], read: [false, true] },
    { what: "the store gives no list", tries: [() => ({ keys: [] }) as unknown as unknown[], () => [good]], read: [] },
  ])("after a failed load ($what) saves nothing, tries again every 10 s, then loads and saves", async ({ tries, read }) => {
    const { b, saved, tries: count } = backend([tries[0], tries[0], tries[1]], read.length ? [read[0], read[0], true] : []);
    const loader = new DeckLoader(b);
    const loaded = vi.fn();
    const failed = vi.fn();
    loader.onLoaded = loaded;
    loader.onFailed = failed;
    await loader.start();
    expect(failed).toHaveBeenCalledTimes(1);
    await expect(loader.save([gestureKey("partial")])).rejects.toBeInstanceOf(NotSavingError);
    await vi.advanceTimersByTimeAsync(DeckRetryMs - 1);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count()).toBe(2);
    expect(failed).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(DeckRetryMs);
    expect(count()).toBe(3);
    expect(loaded).toHaveBeenCalledWith([good], ["a.png"]);
    expect(loader.loaded).toBe(true);
    await loader.save([good]);
    expect(saved).toEqual([[good]]);
    await vi.advanceTimersByTimeAsync(5 * DeckRetryMs);
    expect(count()).toBe(3); // no more tries once loaded
  });

  it("stop ends the tries", async () => {
    const { b, tries } = backend([() => Promise.reject(new Error("down"))]);
    const loader = new DeckLoader(b);
    await loader.start();
    loader.stop();
    await vi.advanceTimersByTimeAsync(3 * DeckRetryMs);
    expect(tries()).toBe(1);
  });
});
