// The web store in Debian's Chromium against the companion-server double: the page is served by the double
// itself, so every request goes to the page's own origin exactly as outside the host.
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import ts from "typescript";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, repoRoot, type LaunchedBrowser } from "./support/browser";
// @ts-expect-error: a plain Node module without type declarations
import { startCompanion } from "../companion/server.mjs";

interface Companion {
  url: string;
  mediaDir: string;
  deckFile: string;
  requests: { method: string; url: string; contentType: string | null; body: string | null }[];
  override(method: string, path: string, answer: { status?: number; body?: string; type?: string; once?: boolean }): () => void;
  close(): Promise<void>;
}

/** The page's own modules, compiled to plain scripts the double can serve. */
function compile(source: string): string {
  const text = readFileSync(resolve(repoRoot, source), "utf8");
  return ts.transpileModule(text, { compilerOptions: { target: ts.ScriptTarget.ES2021, module: ts.ModuleKind.ESNext } }).outputText;
}

type Win = {
  store: {
    loadBindings(): Promise<unknown>;
    saveBindings(list: unknown[]): Promise<void>;
    listMedia(): Promise<string[]>;
    uploadMedia(file: File): Promise<string>;
    deleteMedia(name: string): Promise<void>;
    mediaUrl(name: string): string;
    saveRecording(blob: Blob, name: string): Promise<void>;
  };
  queue: { save(list: unknown[]): Promise<void> };
};

describe("web store against the companion double in Chromium", () => {
  let dist: string;
  let data: string;
  let companion: Companion;
  let browser: LaunchedBrowser;
  let page: Page;

  beforeAll(async () => {
    dist = mkdtempSync(join(tmpdir(), "zentu-webstore-dist-"));
    data = mkdtempSync(join(tmpdir(), "zentu-webstore-data-"));
    writeFileSync(join(dist, "harness.html"), '<!doctype html><meta charset="utf-8"><title>web store</title><body></body>');
    writeFileSync(join(dist, "webStore.js"), compile("app/storage/webStore.ts"));
    writeFileSync(join(dist, "saveQueue.js"), compile("app/storage/saveQueue.ts"));
    companion = (await startCompanion({ port: 0, dataDir: data, distDir: dist })) as Companion;
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.goto(companion.url + "/harness.html");
    await page.evaluate(async () => {
      const load = new Function("path", "return import(path)") as (path: string) => Promise<any>;
      const { WebStore } = await load("/webStore.js");
      const { LatestSaveQueue } = await load("/saveQueue.js");
      const store = new WebStore();
      (window as unknown as Win).store = store;
      (window as unknown as Win).queue = new LatestSaveQueue((list: unknown[]) => store.saveBindings(list));
    });
  });
  afterAll(async () => {
    await browser?.close();
    await companion?.close().catch(() => undefined);
    for (const d of [dist, data]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const run = <T>(fn: (w: Win) => Promise<T> | T) =>
    page.evaluate(`(${fn.toString()})(window)`) as Promise<T>;

  it("loads an empty deck from a 404, then saves compact JSON and reads it back", async () => {
    expect(await run((w) => w.store.loadBindings())).toEqual([]);
    const list = [{ id: "a", name: "Wave hi", enabled: true, actions: [{ type: "sound", url: "/media/x.mp3" }], cooldownMs: 0 }];
    await page.evaluate((l) => (window as unknown as Win).store.saveBindings(l), list);
    const put = companion.requests.filter((r) => r.method === "PUT").at(-1)!;
    expect(put.url).toBe("/api/bindings");
    expect(put.contentType).toBe("application/json");
    expect(put.body).toBe(JSON.stringify(list));
    expect(readFileSync(companion.deckFile, "utf8")).toBe(JSON.stringify(list));
    expect(await run((w) => w.store.loadBindings())).toEqual(list);
  });

  it.each([
    ["status 500", { status: 500, body: '{"error":"x"}' }, "empty"],
    ["status 404 with an HTML page", { status: 404, body: "<!doctype html><p>no</p>", type: "text/html" }, "empty"],
    ["success with an HTML page", { status: 200, body: "<!doctype html><p>hi</p>", type: "text/html" }, "rejects"],
  ])("loads answered with %s: %s", async (_label, answer, outcome) => {
    for (const path of ["/api/bindings", "/api/media"]) {
      const remove = companion.override("GET", path, answer);
      const result = await page.evaluate(
        (p) => {
          const w = window as unknown as Win;
          const op = p === "/api/bindings" ? w.store.loadBindings() : w.store.listMedia();
          return op.then(
            (v) => ({ ok: true, v }),
            (e: Error) => ({ ok: false, v: String(e.name) }),
          );
        },
        path,
      );
      remove();
      expect(result).toEqual(outcome === "empty" ? { ok: true, v: [] } : { ok: false, v: "SyntaxError" });
    }
  });

  it("keeps the server's order of the media list", async () => {
    const remove = companion.override("GET", "/api/media", { status: 200, body: '["b.png","A.png","a.png"]' });
    expect(await run((w) => w.store.listMedia())).toEqual(["b.png", "A.png", "a.png"]);
    remove();
  });

  it("uploads, lists, serves (with byte ranges) and deletes media under encoded names", async () => {
    const result = await run(async (w) => {
      const names = ["My clip.mp4", "what?.png", "ünï 😀.gif", "a/b.png"];
      const urls: string[] = [];
      for (const name of names) {
        urls.push(await w.store.uploadMedia(new File([new TextEncoder().encode("bytes of " + name)], name, { type: "image/png" })));
      }
      const listed = await w.store.listMedia();
      const bodies: string[] = [];
      for (const name of names.slice(0, 3)) bodies.push(await (await fetch(w.store.mediaUrl(name))).text());
      const ranged = await fetch(w.store.mediaUrl("My clip.mp4"), { headers: { range: "bytes=9-12" } });
      const range = { status: ranged.status, text: await ranged.text(), contentRange: ranged.headers.get("content-range") };
      await w.store.deleteMedia("My clip.mp4");
      const afterDelete = await w.store.listMedia();
      return { urls, listed, bodies, range, afterDelete, mediaUrls: names.map((n) => w.store.mediaUrl(n)) };
    });
    expect(result.mediaUrls).toEqual(["/media/My%20clip.mp4", "/media/what%3F.png", "/media/%C3%BCn%C3%AF%20%F0%9F%98%80.gif", "/media/a%2Fb.png"]);
    expect(result.urls.slice(0, 3)).toEqual(result.mediaUrls.slice(0, 3));
    // The double refuses a name that is not one plain file name; the store does not look at the status.
    expect(result.urls[3]).toBe("");
    expect(result.listed).toEqual(["My clip.mp4", "what?.png", "ünï 😀.gif"]);
    expect(result.bodies).toEqual(["bytes of My clip.mp4", "bytes of what?.png", "bytes of ünï 😀.gif"]);
    expect(result.range).toEqual({ status: 206, text: "My c", contentRange: "bytes 9-12/20" });
    expect(result.afterDelete).toEqual(["what?.png", "ünï 😀.gif"]);
    const sent = companion.requests.map((r) => `${r.method} ${r.url}`);
    expect(sent).toContain("POST /api/media?name=My%20clip.mp4");
    expect(sent).toContain("POST /api/media?name=what%3F.png");
    expect(sent).toContain("POST /api/media?name=a%2Fb.png");
    expect(sent).toContain("DELETE /api/media/My%20clip.mp4");
    expect(companion.requests.find((r) => r.url === "/api/media?name=My%20clip.mp4")?.contentType).toBe("image/png");
    expect(existsSync(join(companion.mediaDir, "..", "b.png"))).toBe(false);
  });

  it("does not examine the status of saves, uploads and deletes", async () => {
    const removers = [
      companion.override("PUT", "/api/bindings", { status: 500, body: '{"error":"disk full"}' }),
      companion.override("DELETE", "*", { status: 500, body: '{"error":"no"}' }),
      companion.override("POST", "/api/media", { status: 500, body: '{"error":"no"}' }),
    ];
    const result = await run(async (w) => [
      await w.store.saveBindings([]).then(() => "saved"),
      await w.store.deleteMedia("nothing.png").then(() => "deleted"),
      await w.store.uploadMedia(new File(["x"], "x.png")),
    ]);
    removers.forEach((r) => r());
    expect(result).toEqual(["saved", "deleted", ""]);
    const html = companion.override("POST", "/api/media", { status: 200, body: "<html></html>", type: "text/html" });
    expect(await run((w) => w.store.uploadMedia(new File(["x"], "x.png")).then(() => "ok", (e: Error) => e.name))).toBe("SyntaxError");
    html();
  });

  it("ten quick saves leave the newest list stored", async () => {
    await run(async (w) => {
      const saves = [];
      for (let i = 0; i < 10; i++) saves.push(w.queue.save([{ id: "k", name: "v" + i }]));
      await Promise.all(saves);
    });
    expect(JSON.parse(readFileSync(companion.deckFile, "utf8"))).toEqual([{ id: "k", name: "v9" }]);
  });

  it("offers a recording as a download under its own name", async () => {
    const name = "zentu-replay-2026-12-14T18-05-09-042Z.webm";
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.evaluate((n) => (window as unknown as Win).store.saveRecording(new Blob(["webm bytes"], { type: "video/webm" }), n), name),
    ]);
    expect(download.suggestedFilename()).toBe(name);
    const saved = await download.path();
    expect(readFileSync(saved!, "utf8")).toBe("webm bytes");
  });

  it("rejects every request once the server is gone, but still forms media URLs and downloads", async () => {
    await companion.close();
    const result = await run(async (w) => {
      const outcome = (p: Promise<unknown>) => p.then(() => "resolved", (e: Error) => "rejected " + e.name);
      return {
        load: await outcome(w.store.loadBindings()),
        save: await outcome(w.store.saveBindings([])),
        list: await outcome(w.store.listMedia()),
        upload: await outcome(w.store.uploadMedia(new File(["x"], "x.png"))),
        remove: await outcome(w.store.deleteMedia("x.png")),
        url: w.store.mediaUrl("x y.png"),
        recording: await outcome(w.store.saveRecording(new Blob(["x"]), "zentu-x.webm")),
      };
    });
    expect(result).toEqual({
      load: "rejected TypeError",
      save: "rejected TypeError",
      list: "rejected TypeError",
      upload: "rejected TypeError",
      remove: "rejected TypeError",
      url: "/media/x%20y.png",
      recording: "resolved",
    });
  });
});

describe("companion double serving the built page", () => {
  const dist = resolve(repoRoot, "app", "dist");
  it.skipIf(!existsSync(join(dist, "index.html")))("serves app/dist with the models, and refuses paths out of its folders", async () => {
    const data = mkdtempSync(join(tmpdir(), "zentu-companion-"));
    const companion = (await startCompanion({ port: 0, dataDir: data })) as Companion;
    try {
      const index = await fetch(companion.url + "/");
      expect(index.status).toBe(200);
      expect(await index.text()).toContain("<");
      const model = await fetch(companion.url + "/models/face_landmarker.task");
      expect(model.status).toBe(200);
      expect((await model.arrayBuffer()).byteLength).toBe(3_758_596);
      for (const path of ["/media/..%2Fbindings.json", "/media/%2E%2E%2Fbindings.json", "/media/..%5Cbindings.json", "/api/media/..%2F..%2Fetc%2Fpasswd"]) {
        const res = await fetch(companion.url + path, { method: path.startsWith("/api") ? "DELETE" : "GET" });
        expect(res.status, path).toBe(400);
      }
      const up = await fetch(companion.url + "/api/media?name=..%2Fescape.txt", { method: "POST", body: "x" });
      expect(up.status).toBe(400);
      expect(existsSync(join(data, "escape.txt"))).toBe(false);
    } finally {
      await companion.close();
      rmSync(data, { recursive: true, force: true });
    }
  });
});
