// What a stored deck array holds, split into the keys the page can use and everything else. The rest is
// never shown and never changed: it is written back, as it was, behind the page's keys at every save, so
// an element the page does not understand (a broken record, a newer kind of trigger) is never lost.
import type { Binding } from "../engine/types";

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";

/** The text fields each trigger kind is read by; the numbers all have safe readings. */
const TriggerTexts: Record<string, readonly string[]> = {
  gesture: ["gesture"],
  combo: ["first", "second"],
  face: ["expression"],
  head: ["movement"],
  hotkey: ["code"],
  audio: [],
  timer: ["mode"],
};

/** True for a record the engine, the grid and the editor can all take as a key. */
export function isUsableKey(value: unknown): value is Binding {
  if (!isRecord(value) || !isText(value.id) || value.id === "" || !isText(value.name)) return false;
  const trigger = value.trigger;
  if (!isRecord(trigger) || !isText(trigger.kind) || !Object.hasOwn(TriggerTexts, trigger.kind)) return false;
  if (!TriggerTexts[trigger.kind].every((field) => isText(trigger[field]))) return false;
  return Array.isArray(value.actions) && value.actions.every((action) => isRecord(action) && isText(action.type));
}

export interface DeckContents {
  /** The usable keys, in their stored order. */
  keys: Binding[];
  /** Every other element, exactly as stored, in its stored order. */
  kept: unknown[];
}

export function splitDeck(list: readonly unknown[]): DeckContents {
  const keys: Binding[] = [];
  const kept: unknown[] = [];
  const ids = new Set<string>();
  for (const element of list) {
    // A second key under an id already taken cannot be told apart by the page; it is kept as stored.
    if (isUsableKey(element) && !ids.has(element.id)) {
      ids.add(element.id);
      keys.push(element);
    } else kept.push(element);
  }
  return { keys, kept };
}
