// A key's place on the deck is its page and slot. A freshly loaded list may hold keys without a
// slot (or with a slot but no page); `assignSlots` gives them places once, before anyone uses the list.
import { SlotsPerPage } from "./catalog";
import type { Binding } from "./types";

/** A key's page; a missing page is page 0 (also for an element that is no record at all). */
export function pageOf(binding: Pick<Binding, "page">): number {
  return typeof binding?.page === "number" ? binding.page : 0;
}

export function hasSlot(binding: Pick<Binding, "slot">): boolean {
  return typeof binding?.slot === "number";
}

const isRecord = (value: unknown): boolean => typeof value === "object" && value !== null && !Array.isArray(value);

/** The text a place is kept under in sets: page, a colon, slot. */
export function placeKey(page: number, slot: number): string {
  return `${page}:${slot}`;
}

/** True when the key sits at (page, slot). A key without a slot sits nowhere. */
export function isAt(binding: Pick<Binding, "page" | "slot">, page: number, slot: number): boolean {
  return binding?.slot === slot && pageOf(binding) === page;
}

export interface SlotAssignment {
  next: Binding[];
  changed: boolean;
}

export function assignSlots(list: readonly Binding[]): SlotAssignment {
  const occupied = new Set<string>();
  for (const key of list) {
    if (hasSlot(key)) occupied.add(placeKey(pageOf(key), key.slot as number));
  }
  // The cursor only ever moves forward: keys without a slot fill free places in list order.
  let cursorPage = 0;
  let cursorSlot = 0;
  let changed = false;
  const next = list.map((key) => {
    // An element that is no key record takes no place and is handed back as it is.
    if (!isRecord(key)) return key;
    if (hasSlot(key)) {
      if (typeof key.page === "number") return key;
      changed = true;
      return { ...key, page: 0 };
    }
    while (occupied.has(placeKey(cursorPage, cursorSlot))) {
      cursorSlot++;
      if (cursorSlot >= SlotsPerPage) {
        cursorSlot = 0;
        cursorPage++;
      }
    }
    occupied.add(placeKey(cursorPage, cursorSlot));
    changed = true;
    return { ...key, page: cursorPage, slot: cursorSlot };
  });
  return { next, changed };
}

/** The page count after loading: at least the highest page of any key plus 1. */
export function raisePageCount(pageCount: number, list: readonly Binding[]): number {
  let count = pageCount;
  for (const key of list) {
    const page = pageOf(key);
    if (Number.isFinite(page) && page + 1 > count) count = page + 1;
  }
  return count;
}

/** The keys whose place is on `page`, in list order. */
export function keysOnPage(list: readonly Binding[], page: number): Binding[] {
  return list.filter((key) => pageOf(key) === page);
}
