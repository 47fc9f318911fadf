import { afterEach, describe, expect, it, vi } from "vitest";
import { gestureKey } from "../engine/testKeys";
import { createBackend, detectHost, SharedBackend } from "./backend";
import { MemoryStore } from "./memoryStore";

const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete (window as { __zentuHost?: unknown }).__zentuHost;
  vi.resetModules();
});

describe("insideHost", () => {
  it.each([
    { scope: undefined, want: false },
    { scope: {}, want: false },
    { scope: { __zentuHost: null }, want: false },
    { scope: { __zentuHost: { invoke() {} } }, want: true },
  ])("detectHost($scope) = $want", ({ scope, want }) => {
    expect(detectHost(scope)).toBe(want);
  });

  it("is decided when the module is first evaluated, and a bridge added later changes nothing", async () => {
    const first = await import("./backend");
    expect(first.insideHost).toBe(false);
    (window as { __zentuHost?: unknown }).__zentuHost = { invoke: () => Promise.resolve(null) };
    const again = await import("./backend");
    expect(again.insideHost).toBe(false);
    expect(again.storageBackend).toBe(first.storageBackend);
    expect(again.storageBackend.setWindowChrome).toBeUndefined();
  });

  it("outside the host, the shared back end is the web store, with no window chrome", async () => {
    const { storageBackend } = await import("./backend");
    const { WebStore } = await import("./webStore");
    expect(storageBackend.inner).toBeInstanceOf(WebStore);
    expect("setWindowChrome" in storageBackend).toBe(false);
  });

  it("with the bridge present at evaluation, it is the desktop store", async () => {
    (window as { __zentuHost?: unknown }).__zentuHost = {
      invoke: () => new Promise(() => {}),
      createChannel: () => 1,
      mediaUrl: (p: string) => `asset://${p}`,
    };
    vi.resetModules();
    const mod = await import("./backend");
    const { DesktopStore } = await import("./desktopStore");
    expect(mod.insideHost).toBe(true);
    expect(mod.storageBackend.inner).toBeInstanceOf(DesktopStore);
    expect(typeof mod.storageBackend.setWindowChrome).toBe("function");
  });
});

describe("createBackend", () => {
  class Desktop extends MemoryStore {
    constructor() {
      super({ withWindowChrome: true, mediaUrl: (n) => `desktop/${n}` });
    }
  }
  class Web extends MemoryStore {
    constructor() {
      super({ mediaUrl: (n) => `web/${n}` });
    }
  }

  it.each([
    { inside: true, url: "desktop/a.png", chrome: true },
    { inside: false, url: "web/a.png", chrome: false },
  ])("inside $inside uses the matching store", ({ inside, url, chrome }) => {
    const backend = createBackend(inside, { DesktopStore: Desktop, WebStore: Web });
    expect(backend.mediaUrl("a.png")).toBe(url);
    expect(typeof backend.setWindowChrome === "function").toBe(chrome);
  });

  it("a missing store module gives clear rejections, never a crash", async () => {
    const backend = createBackend(false, {});
    await expect(backend.loadBindings()).rejects.toThrow("storage back end WebStore is not available");
    await expect(backend.saveBindings([])).rejects.toThrow("WebStore");
    expect(backend.mediaUrl("a.png")).toBe("");
  });

  it("a store whose constructor throws gives rejections with the reason", async () => {
    class Broken extends MemoryStore {
      constructor() {
        super();
        throw new Error("no folder");
      }
    }
    const backend = createBackend(true, { DesktopStore: Broken });
    await expect(backend.listMedia()).rejects.toThrow("DesktopStore is not available: no folder");
  });

  it("a test may serve the shared back end from a store of its own", async () => {
    const backend = new SharedBackend(new MemoryStore());
    const desktopLike = new MemoryStore({ withWindowChrome: true });
    backend.replaceStoreForTests(desktopLike);
    expect(typeof backend.setWindowChrome).toBe("function");
    await backend.saveBindings([gestureKey("a")]);
    expect(desktopLike.stored).toHaveLength(1);
    backend.replaceStoreForTests(new MemoryStore());
    expect("setWindowChrome" in backend).toBe(false);
  });

  it("setWindowChrome reaches the desktop store and swallows its failures", () => {
    const store = new MemoryStore({ withWindowChrome: true });
    const backend = new SharedBackend(store);
    backend.setWindowChrome!("#000000", "#111111", "#ffffff");
    expect(store.chromeCalls).toEqual([["#000000", "#111111", "#ffffff"]]);
    store.setWindowChrome = () => {
      throw new Error("no window");
    };
    expect(() => backend.setWindowChrome!("#000000", "#111111", "#ffffff")).not.toThrow();
  });
});

describe("saveBindings through the shared back end", () => {
  it("leaves the newest list stored when saves overlap", async () => {
    const store = new MemoryStore();
    store.holdSaves = true;
    const backend = new SharedBackend(store);
    const lists = [1, 2, 3].map((n) => Array.from({ length: n }, (_, i) => gestureKey(`k${i}`)));
    const saves = lists.map((l) => backend.saveBindings(l));
    await tick();
    // Only the first write runs; the second is overtaken by the third while it waits.
    expect(store.held).toHaveLength(1);
    store.held[0].finish();
    await tick();
    expect(store.held).toHaveLength(2);
    expect(store.held[1].list).toBe(lists[2]);
    store.held[1].finish();
    await Promise.all(saves);
    expect(store.stored).toHaveLength(3);
    expect(store.saveCount).toBe(2);
  });

  it("a failed save keeps the stored list; the next one writes the whole list again", async () => {
    const store = new MemoryStore();
    const backend = new SharedBackend(store);
    await backend.saveBindings([gestureKey("a")]);
    store.failWith = new Error("disk");
    await expect(backend.saveBindings([gestureKey("b")])).rejects.toThrow("disk");
    expect(store.stored.map((k) => k.id)).toEqual(["a"]);
    store.failWith = null;
    await backend.saveBindings([gestureKey("b"), gestureKey("c")]);
    expect(store.stored.map((k) => k.id)).toEqual(["b", "c"]);
  });

  it("passes the other operations through", async () => {
    const store = new MemoryStore();
    const backend = new SharedBackend(store);
    const url = await backend.uploadMedia(new File(["x"], "a b.png"));
    expect(url).toBe("memory://media/a%20b.png");
    expect(await backend.listMedia()).toEqual(["a b.png"]);
    await backend.deleteMedia("a b.png");
    expect(await backend.listMedia()).toEqual([]);
    await backend.saveRecording(new Blob([], { type: "video/webm" }), "zentu-1.webm");
    expect(store.recordings[0].fileName).toBe("zentu-1.webm");
    expect(await backend.loadBindings()).toEqual([]);
  });
});
