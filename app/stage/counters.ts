// Named whole-number counters that "counter" actions change, kept in local storage across restarts,
// and the rule that decides which of them the stage and the companion server show.
import type { Action, Binding, CounterEntry } from "../engine/types";
import { PreferenceKeys, pageStorage } from "../storage/preferences";

export type { CounterEntry };

export const CountersStorageKey = PreferenceKeys.counters;

/** The part of local storage the store uses; a failing `setItem` is a failed write. */
export interface CounterStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** Reads a stored object of names to numbers; anything else, or single entries that are not numbers, are left out. */
function readCounters(storage: CounterStorage | null): Map<string, number> {
  const counters = new Map<string, number>();
  let text: string | null = null;
  try {
    text = storage?.getItem(CountersStorageKey) ?? null;
  } catch {
    return counters;
  }
  if (text === null) return counters;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return counters;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return counters;
  for (const [name, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value === "number" && Number.isFinite(value)) counters.set(name, Math.trunc(value));
  }
  return counters;
}

export class CounterStore {
  /** Told a copy of every counter after each stored change. */
  onChange: (all: Record<string, number>) => void = () => {};
  readonly counters: Map<string, number>;
  private readonly storage: CounterStorage | null;

  constructor(storage: CounterStorage | null = pageStorage()) {
    this.storage = storage;
    this.counters = readCounters(storage);
  }

  get all(): Record<string, number> {
    return Object.fromEntries(this.counters);
  }

  /**
   * Raises, lowers or resets one counter and stores all of them. A failed write keeps the new value in
   * memory, reports nothing to `onChange` and throws, so the caller can log it.
   */
  apply(name: string, op: string): void {
    if (!name) return;
    const old = this.counters.get(name) ?? 0;
    const next = op === "increment" ? old + 1 : op === "decrement" ? old - 1 : 0;
    this.counters.set(name, next);
    if (!this.storage) throw new Error("counters cannot be stored: local storage is not available");
    this.storage.setItem(CountersStorageKey, JSON.stringify(this.all));
    this.onChange(this.all);
  }
}

/**
 * The names shown on screen, in the order of the first key (in list order) and first action within it that
 * shows each one. Disabled keys and actions count too: the switch stops firing, not showing.
 */
export function shownCounterNames(bindings: readonly Pick<Binding, "actions">[]): string[] {
  const names: string[] = [];
  const seen = new Set<string>();
  for (const binding of bindings) {
    for (const action of (binding.actions ?? []) as Action[]) {
      if (action?.type !== "counter" || action.showOnScreen !== true) continue;
      const name = action.counter;
      if (typeof name !== "string" || !name || seen.has(name)) continue;
      seen.add(name);
      names.push(name);
    }
  }
  return names;
}

export interface CounterPublishTargets {
  counters: Pick<CounterStore, "all">;
  compositor: { setCounters(entries: CounterEntry[]): void };
  link: { send(message: { type: "counters"; counters: CounterEntry[] }): void };
}

/**
 * Gives the shown counter lines to the stage and sends them to the companion server. Without the page's
 * modules (before start-up made them) nothing happens. Returns the lines it published.
 */
export function publishCounters(
  bindings: readonly Pick<Binding, "actions">[],
  targets: CounterPublishTargets | null | undefined,
): CounterEntry[] | undefined {
  if (!targets || !targets.counters || !targets.compositor || !targets.link) return undefined;
  const values = targets.counters.all;
  const entries = shownCounterNames(bindings).map((label) => ({
    label,
    value: Object.prototype.hasOwnProperty.call(values, label) ? values[label] : 0,
  }));
  targets.compositor.setCounters(entries);
  targets.link.send({ type: "counters", counters: entries });
  return entries;
}
