import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, Binding } from "../engine/types";
import { CounterStore, CountersStorageKey, publishCounters, type CounterEntry } from "./counters";

const counter = (name: string, showOnScreen: boolean, extra: Partial<Action> = {}): Action =>
  ({ type: "counter", counter: name, op: "increment", showOnScreen, ...extra }) as Action;

const key = (actions: Action[], enabled = true): Binding => ({
  id: crypto.randomUUID(),
  name: "k",
  enabled,
  trigger: { kind: "hotkey", code: "F8" },
  actions,
  cooldownMs: 0,
});

describe("CounterStore", () => {
  beforeEach(() => localStorage.clear());

  it("counts whole numbers with no lower bound and resets to 0, storing every change", () => {
    const store = new CounterStore();
    const changes: Record<string, number>[] = [];
    store.onChange = (all) => changes.push(all);
    store.apply("lives", "decrement");
    store.apply("lives", "decrement");
    store.apply("deaths", "increment");
    store.apply("fresh", "reset");
    store.apply("deaths", "explode"); // an unknown op resets
    expect(store.all).toEqual({ lives: -2, deaths: 0, fresh: 0 });
    expect(JSON.parse(localStorage.getItem(CountersStorageKey)!)).toEqual({ lives: -2, deaths: 0, fresh: 0 });
    expect(changes).toHaveLength(5);
    expect(changes[0]).toEqual({ lives: -1 });
    // the copies handed out are not the store's own map
    changes[4].lives = 99;
    store.all.lives = 99;
    expect(store.all.lives).toBe(-2);
  });

  it("ignores an empty name: nothing changes, nothing is stored or reported", () => {
    const store = new CounterStore();
    const onChange = vi.fn();
    store.onChange = onChange;
    store.apply("", "increment");
    expect(store.all).toEqual({});
    expect(localStorage.getItem(CountersStorageKey)).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([
    ["missing", null, {}],
    ["not JSON", "{deaths: 1", {}],
    ["a list", "[1,2]", {}],
    ["a number", "5", {}],
    ["null", "null", {}],
    ["an object with some non-numbers", '{"a":3,"b":"x","c":null,"d":-4,"e":2.7}', { a: 3, d: -4, e: 2 }],
  ])("reads stored counters that are %s", (_what, stored, expected) => {
    if (stored !== null) localStorage.setItem(CountersStorageKey, stored);
    expect(new CounterStore().all).toEqual(expected);
  });

  it("survives a restart", () => {
    new CounterStore().apply("deaths", "increment");
    const again = new CounterStore();
    again.apply("deaths", "increment");
    expect(again.all).toEqual({ deaths: 2 });
  });

  it("keeps the new value in memory but reports nothing when the write fails, and says so to the caller", () => {
    const storage = {
      getItem: () => '{"deaths":1}',
      setItem: () => {
        throw new DOMException("quota", "QuotaExceededError");
      },
    };
    const store = new CounterStore(storage);
    const onChange = vi.fn();
    store.onChange = onChange;
    expect(() => store.apply("deaths", "increment")).toThrow("quota");
    expect(store.all).toEqual({ deaths: 2 });
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("publishCounters", () => {
  let store: CounterStore;
  let shown: CounterEntry[][];
  let sent: unknown[];
  const targets = () => ({
    counters: store,
    compositor: { setCounters: (e: CounterEntry[]) => shown.push(e) },
    link: { send: (m: unknown) => sent.push(m) },
  });

  beforeEach(() => {
    localStorage.clear();
    store = new CounterStore();
    shown = [];
    sent = [];
  });

  it("shows names in the order of the first key, then the first action, that shows them", () => {
    store.apply("b", "increment");
    store.apply("b", "increment");
    const keys = [
      key([counter("b", true), counter("a", false)]),
      key([{ type: "text" } as Action, counter("c", true), counter("a", true), counter("b", true)]),
      key([counter("a", true)]),
    ];
    const entries = publishCounters(keys, targets());
    expect(entries).toEqual([
      { label: "b", value: 2 },
      { label: "c", value: 0 },
      { label: "a", value: 0 },
    ]);
    expect(shown).toEqual([entries]);
    expect(sent).toEqual([{ type: "counters", counters: entries }]);
    expect(JSON.stringify(sent[0])).toBe(
      '{"type":"counters","counters":[{"label":"b","value":2},{"label":"c","value":0},{"label":"a","value":0}]}',
    );
  });

  it("two keys sharing a name share one value, and one that shows it is enough", () => {
    store.apply("deaths", "increment"); // key 1's action
    store.apply("deaths", "increment"); // key 2's action
    const keys = [key([counter("deaths", false)]), key([counter("deaths", true)])];
    expect(publishCounters(keys, targets())).toEqual([{ label: "deaths", value: 2 }]);
  });

  it("counts disabled keys and disabled actions; leaves out hidden and unnamed counters", () => {
    store.apply("hidden", "increment");
    const keys = [
      key([counter("off-key", true)], false),
      key([counter("off-action", true, { disabled: true }), counter("hidden", false), counter("", true)]),
    ];
    expect(publishCounters(keys, targets())?.map((e) => e.label)).toEqual(["off-key", "off-action"]);
    expect(store.all).toEqual({ hidden: 1 });
  });

  it("an empty deck publishes an empty list; a removed key's line goes while its value stays stored", () => {
    store.apply("deaths", "increment");
    publishCounters([key([counter("deaths", true)])], targets());
    publishCounters([], targets());
    expect(sent.at(-1)).toEqual({ type: "counters", counters: [] });
    expect(shown.at(-1)).toEqual([]);
    publishCounters([key([counter("deaths", true)])], targets());
    expect(shown.at(-1)).toEqual([{ label: "deaths", value: 1 }]);
  });

  it("does nothing before the page's modules exist", () => {
    expect(publishCounters([key([counter("a", true)])], null)).toBeUndefined();
    expect(publishCounters([key([counter("a", true)])], { ...targets(), compositor: undefined as never })).toBeUndefined();
    expect(sent).toEqual([]);
  });

  it("the store's onChange republishes the new value", () => {
    const keys = [key([counter("deaths", true)])];
    store.onChange = () => publishCounters(keys, targets());
    store.apply("deaths", "decrement");
    expect(sent).toEqual([{ type: "counters", counters: [{ label: "deaths", value: -1 }] }]);
  });
});
