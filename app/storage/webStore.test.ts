import { afterEach, describe, expect, it, vi } from "vitest";
import type { Binding } from "../engine/types";
import { SharedBackend } from "./backend";
import { downloadBlob, WebStore } from "./webStore";

interface Seen {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

function stubFetch(answer: (req: Seen) => Response | Promise<Response>) {
  const seen: Seen[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const req = {
        url,
        method: init.method ?? "GET",
        headers: (init.headers ?? {}) as Record<string, string>,
        body: init.body,
      };
      seen.push(req);
      return answer(req);
    }),
  );
  return seen;
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("WebStore requests", () => {
  it("sends each operation to its path with its method and body", async () => {
    const seen = stubFetch((req) =>
      req.url === "/api/media?name=My%20clip.mp4" ? json({ url: "/media/My%20clip.mp4" }) : json([]),
    );
    const store = new WebStore();
    const list = [{ id: "a", name: "A b", enabled: true, actions: [] }] as unknown as Binding[];
    const file = new File(["xyz"], "My clip.mp4", { type: "video/mp4" });
    await store.loadBindings();
    await store.saveBindings(list);
    await store.listMedia();
    expect(await store.uploadMedia(file)).toBe("/media/My%20clip.mp4");
    await store.deleteMedia("My clip.mp4");
    expect(seen.map((s) => `${s.method} ${s.url}`)).toEqual([
      "GET /api/bindings",
      "PUT /api/bindings",
      "GET /api/media",
      "POST /api/media?name=My%20clip.mp4",
      "DELETE /api/media/My%20clip.mp4",
    ]);
    expect(seen[1].headers).toEqual({ "content-type": "application/json" });
    expect(seen[1].body).toBe('[{"id":"a","name":"A b","enabled":true,"actions":[]}]');
    expect(seen[3].body).toBe(file);
    expect(seen[0].body).toBeUndefined();
    expect(seen[4].body).toBeUndefined();
  });

  it.each([
    ["My clip.mp4", "My%20clip.mp4"],
    ["a/b.png", "a%2Fb.png"],
    ["what?.png", "what%3F.png"],
    ["ü #&+.gif", "%C3%BC%20%23%26%2B.gif"],
    ["keep-_.!~*'().png", "keep-_.!~*'().png"],
  ])("encodes %s as one segment or value: %s", async (name, encoded) => {
    const seen = stubFetch(() => json({ url: "/media/" + encoded }));
    const store = new WebStore();
    expect(store.mediaUrl(name)).toBe("/media/" + encoded);
    await store.uploadMedia(new File(["x"], name));
    await store.deleteMedia(name);
    expect(seen.map((s) => s.url)).toEqual(["/api/media?name=" + encoded, "/api/media/" + encoded]);
  });
});

describe("WebStore answers", () => {
  it.each([
    [404, "not found"],
    [500, "oops"],
    [302, ""],
  ])("a load answered %i gives empty lists", async (status, body) => {
    stubFetch(() => new Response(body, { status }));
    const store = new WebStore();
    await expect(store.loadBindings()).resolves.toEqual([]);
    await expect(store.listMedia()).resolves.toEqual([]);
  });

  it("passes a success answer on as the server gave it, in the server's order", async () => {
    stubFetch((req) => (req.url === "/api/media" ? json(["b.png", "A.png", "a.png"]) : json({ not: "a list" })));
    const store = new WebStore();
    await expect(store.listMedia()).resolves.toEqual(["b.png", "A.png", "a.png"]);
    await expect(store.loadBindings()).resolves.toEqual({ not: "a list" });
  });

  it("rejects a success answer that is not JSON (an HTML page)", async () => {
    stubFetch(() => new Response("<!doctype html><p>hi</p>", { status: 200, headers: { "content-type": "text/html" } }));
    const store = new WebStore();
    await expect(store.loadBindings()).rejects.toThrow();
    await expect(store.listMedia()).rejects.toThrow();
    await expect(store.uploadMedia(new File(["x"], "a.png"))).rejects.toThrow();
  });

  it("does not examine the status of saves, uploads and deletes", async () => {
    stubFetch(() => json({ error: "refused" }, 500));
    const store = new WebStore();
    await expect(store.saveBindings([])).resolves.toBeUndefined();
    await expect(store.deleteMedia("a.png")).resolves.toBeUndefined();
    await expect(store.uploadMedia(new File(["x"], "a.png"))).resolves.toBe(""); // no url member
  });

  it("rejects every request when the server cannot be reached, but still forms media URLs", async () => {
    stubFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    const store = new WebStore();
    for (const op of [
      () => store.loadBindings(),
      () => store.saveBindings([]),
      () => store.listMedia(),
      () => store.uploadMedia(new File(["x"], "a.png")),
      () => store.deleteMedia("a.png"),
    ]) {
      await expect(op()).rejects.toThrow("Failed to fetch");
    }
    expect(store.mediaUrl("a b.png")).toBe("/media/a%20b.png");
  });

  it("ten quick saves through the shared back end leave the newest list on the server", async () => {
    let stored = "";
    stubFetch(async (req) => {
      if (req.method === "PUT") {
        const body = req.body as string;
        await new Promise((r) => setTimeout(r, Math.random() * 15));
        stored = body;
      }
      return json({ ok: true });
    });
    const backend = new SharedBackend(new WebStore());
    await Promise.all(
      Array.from({ length: 10 }, (_, i) => backend.saveBindings([{ id: "k", name: "v" + i }] as unknown as Binding[])),
    );
    expect(JSON.parse(stored)[0].name).toBe("v9");
  });
});

describe("downloadBlob", () => {
  it("downloads under the file name and revokes the object URL after 10 seconds", async () => {
    vi.useFakeTimers();
    const create = vi.fn(() => "blob:http://x/1");
    const revoke = vi.fn();
    vi.stubGlobal("URL", Object.assign(globalThis.URL, { createObjectURL: create, revokeObjectURL: revoke }));
    const clicked: HTMLAnchorElement[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    const blob = new Blob(["x"], { type: "video/webm" });
    // Offered, not saved: the browser may still block the download or the user cancel it.
    await expect(new WebStore().saveRecording(blob, "zentu-replay-2026-12-14T18-05-09-042Z.webm")).resolves.toEqual({
      name: "zentu-replay-2026-12-14T18-05-09-042Z.webm",
      offered: true,
    });
    expect(create).toHaveBeenCalledWith(blob);
    expect(click).toHaveBeenCalledTimes(1);
    expect(clicked[0].download).toBe("zentu-replay-2026-12-14T18-05-09-042Z.webm");
    expect(clicked[0].href).toBe("blob:http://x/1");
    expect(clicked[0].isConnected).toBe(false);
    vi.advanceTimersByTime(9_999);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith("blob:http://x/1");
    downloadBlob(blob, "b.webm");
    expect(create).toHaveBeenCalledTimes(2);
  });
});
