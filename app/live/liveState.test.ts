import { describe, expect, it } from "vitest";
import { LiveStore, initialSnapshot } from "./liveState";

describe("the snapshot store", () => {
  it("tells its listeners once for writes made together, even when the batch throws midway", () => {
    const store = new LiveStore(initialSnapshot(null, []));
    const deck = store.slice("bindings", "pageCount");
    const media = store.slice("media");
    const heard: [number, string[]][] = [];
    store.subscribe(() => heard.push([store.snapshot().pageCount, store.snapshot().media]));

    store.together(() => {
      deck.write({ pageCount: 3 });
      media.write({ media: ["a.png"] });
    });
    expect(heard).toEqual([[3, ["a.png"]]]);

    expect(() =>
      store.together(() => {
        deck.write({ pageCount: 4 });
        throw new Error("boom");
      }),
    ).toThrow("boom");
    expect(heard).toEqual([[3, ["a.png"]], [4, ["a.png"]]]);
    // Nothing is held back afterwards: the next write is heard at once.
    media.write({ media: [] });
    expect(heard).toHaveLength(3);
  });

  it("keeps the same snapshot until something is written", () => {
    const store = new LiveStore(initialSnapshot(null, []));
    const before = store.snapshot();
    store.together(() => undefined);
    expect(store.snapshot()).toBe(before);
  });
});
