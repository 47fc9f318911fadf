import { beforeEach, describe, expect, it, vi } from "vitest";
import { CustomGestureStore, CustomGesturesKey, type CustomGesture } from "./customGestures";

const sample = [0, 0, 0.5, -0.5];

describe("CustomGestureStore", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["a missing key", null],
    ["unreadable JSON", "{not json"],
    ["a JSON object", '{"id":"x"}'],
    ["a JSON number", "3"],
  ])("reads %s as an empty list", (_label, stored) => {
    if (stored !== null) localStorage.setItem(CustomGesturesKey, stored);
    expect(new CustomGestureStore().loadCustomGestures()).toEqual([]);
  });

  it("takes a stored array unchanged and never reads storage again", () => {
    const stored = [{ id: "a", name: "Rock", samples: [sample] }, { odd: true }];
    localStorage.setItem(CustomGesturesKey, JSON.stringify(stored));
    const store = new CustomGestureStore();
    expect(store.loadCustomGestures()).toEqual(stored);
    localStorage.setItem(CustomGesturesKey, "[]");
    expect(store.listCustomGestures()).toEqual(stored);
  });

  it("adds with a fresh UUID, saves compact JSON and notifies listeners in subscription order", () => {
    const store = new CustomGestureStore();
    const calls: string[] = [];
    store.subscribeCustomGestures(() => calls.push("first"));
    const unsubscribe = store.subscribeCustomGestures(() => calls.push("second"));
    const a = store.addCustomGesture("Rock", [sample]);
    const b = store.addCustomGesture("Paper", [sample]);
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.id).not.toBe(b.id);
    expect(localStorage.getItem(CustomGesturesKey)).toBe(JSON.stringify([a, b]));
    expect(calls).toEqual(["first", "second", "first", "second"]);
    unsubscribe();
    store.deleteCustomGesture(a.id);
    expect(store.listCustomGestures()).toEqual([b]);
    expect(calls.slice(4)).toEqual(["first"]);
  });

  it("notifies on deleting an id that no one has", () => {
    const store = new CustomGestureStore();
    const listener = vi.fn();
    store.subscribeCustomGestures(listener);
    store.deleteCustomGesture("nobody");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledWith();
  });

  it("keeps a list whose write failed in memory, skips the listeners and throws", () => {
    const failing = { getItem: () => null, setItem: () => { throw new Error("quota"); } } as unknown as Storage;
    const store = new CustomGestureStore(() => failing);
    const listener = vi.fn();
    store.subscribeCustomGestures(listener);
    const list: CustomGesture[] = [{ id: "a", name: "Rock", samples: [] }];
    expect(() => store.saveCustomGestures(list)).toThrow("quota");
    expect(store.loadCustomGestures()).toBe(list);
    expect(listener).not.toHaveBeenCalled();
  });
});

describe("gestureLabel", () => {
  const store = new CustomGestureStore();
  store.saveCustomGestures([{ id: "abc", name: "Rock on", samples: [] }]);

  it.each([
    ["custom:abc", "Rock on"],
    ["custom:gone", "Deleted gesture"],
    ["Thumb_Up", "Thumbs up"],
    ["Victory", "Victory"],
    ["ILoveYou", "I love you sign"],
    ["Waving", "Waving"],
    ["toString", "toString"],
  ])("%s reads %s", (name, label) => {
    expect(store.gestureLabel(name)).toBe(label);
  });
});
