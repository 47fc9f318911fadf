import { describe, expect, it } from "vitest";
import { assignSlots, isAt, keysOnPage, pageOf, raisePageCount } from "./places";
import { gestureKey } from "./testKeys";
import type { Binding } from "./types";

const at = (id: string, page?: number, slot?: number): Binding => {
  const k = gestureKey(id);
  return { ...k, ...(page === undefined ? {} : { page }), ...(slot === undefined ? {} : { slot }) };
};

describe("assignSlots", () => {
  it("fills free places in list order, never resetting the cursor", () => {
    const list = [at("a", 0, 0), at("b"), at("c", 1), at("d", undefined, 1)];
    const { next, changed } = assignSlots(list);
    expect(changed).toBe(true);
    expect(next[0]).toBe(list[0]);
    expect(next.map((k) => [k.id, k.page, k.slot])).toEqual([
      ["a", 0, 0],
      ["b", 0, 2],
      ["c", 0, 3],
      ["d", 0, 1],
    ]);
    // The input list and its records are untouched.
    expect(list[1]).not.toHaveProperty("slot");
    expect(list[3]).not.toHaveProperty("page");
  });

  it("returns the same records, unchanged, when every key is placed (shared and odd places too)", () => {
    const list = [at("a", 0, 4), at("b", 0, 4), at("c", 3, 20), at("d", 1, -1)];
    const { next, changed } = assignSlots(list);
    expect(changed).toBe(false);
    next.forEach((k, i) => expect(k).toBe(list[i]));
  });

  it("moves on to the next page once page 0 is full", () => {
    const list = [...Array.from({ length: 15 }, (_, i) => at(`k${i}`, 0, i)), at("new")];
    const { next, changed } = assignSlots(list);
    expect(changed).toBe(true);
    expect([next[15].page, next[15].slot]).toEqual([1, 0]);
    expect(raisePageCount(1, next)).toBe(2);
  });

  it("a key placed later in the list still keeps its place from the cursor", () => {
    const list = [at("a"), at("b"), at("c", 0, 1)];
    const { next } = assignSlots(list);
    expect(next.map((k) => k.slot)).toEqual([0, 2, 1]);
  });

  it("places added behind the other fields", () => {
    const { next } = assignSlots([at("a")]);
    expect(Object.keys(next[0]).slice(-2)).toEqual(["page", "slot"]);
  });
});

describe("pages", () => {
  it.each([
    { pageCount: 1, pages: [], want: 1 },
    { pageCount: 1, pages: [0, 3, undefined], want: 4 },
    { pageCount: 5, pages: [1], want: 5 },
  ])("raisePageCount($pageCount, pages $pages) = $want", ({ pageCount, pages, want }) => {
    expect(raisePageCount(pageCount, pages.map((p, i) => at(`k${i}`, p, 0)))).toBe(want);
  });

  it("a missing page is page 0 everywhere", () => {
    const k = at("a", undefined, 3);
    expect(pageOf(k)).toBe(0);
    expect(isAt(k, 0, 3)).toBe(true);
    expect(isAt(at("b", 0), 0, 0)).toBe(false);
    expect(keysOnPage([k, at("c", 1, 0)], 0)).toEqual([k]);
  });
});
