// The desktop store inside the REAL host (test build, embedded test page) under Xvfb, with a temporary
// XDG_DATA_HOME: the store's own code is bundled and run in the host's page, so every call goes through
// the real bridge, grants and file services, and the results are checked on disk.
import { createHash } from "node:crypto";
import { createReadStream, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appDataDir,
  hostExe,
  makeHome,
  removeHome,
  repoRoot,
  sleep,
  startDisplay,
  startHost,
  waitFor,
  xrun,
  type RunningHost,
  type XDisplay,
} from "./support/host";

const hostBinary = process.env.ZENTU_TEST_HOST ?? hostExe("zentu-test-host");
const haveHost = existsSync(hostBinary);
const golden = readFileSync(resolve(import.meta.dirname, "desktopStore.golden.json"));

if (!haveHost) {
  console.warn(`desktop store host tests skipped: no test host at ${hostBinary} (build it, or set ZENTU_TEST_HOST)`);
}

const MiB = 1 << 20;
/** Big test files, the same in the page and here: piece i is filled with (i * 7 + seed) & 255, i in its first 4 bytes. */
const bigFileSource = `(n, seed) => {
  const piece = new Uint8Array(${MiB});
  let blob = new Blob([]);
  for (let i = 0; i < n; i++) {
    piece.fill((i * 7 + seed) & 255);
    new DataView(piece.buffer).setUint32(0, i);
    blob = new Blob([blob, piece], { type: "video/webm" });
  }
  return blob;
}`;
function bigFileHash(n: number, seed: number): string {
  const hash = createHash("sha256");
  const piece = new Uint8Array(MiB);
  for (let i = 0; i < n; i++) {
    piece.fill((i * 7 + seed) & 255);
    new DataView(piece.buffer).setUint32(0, i);
    hash.update(piece);
  }
  return hash.digest("hex");
}
function fileHash(path: string): Promise<string> {
  return new Promise((done, fail) => {
    const hash = createHash("sha256");
    createReadStream(path)
      .on("data", (d) => hash.update(d))
      .on("end", () => done(hash.digest("hex")))
      .on("error", fail);
  });
}

/** The store and the shared back end as one script the host's page can run. */
async function bundleStore(): Promise<string> {
  const entryDir = mkdtempSync(join(tmpdir(), "zentu-store-entry-"));
  const entry = join(entryDir, "entry.ts");
  writeFileSync(
    entry,
    [
      `export { DesktopStore, realHostServices, sanitizeFileName } from ${JSON.stringify(resolve(repoRoot, "app/storage/desktopStore.ts"))};`,
      `export { SharedBackend } from ${JSON.stringify(resolve(repoRoot, "app/storage/backend.ts"))};`,
    ].join("\n"),
  );
  try {
    const out = await build({
      configFile: false,
      logLevel: "silent",
      root: entryDir,
      build: {
        write: false,
        minify: false,
        target: "chrome102",
        lib: { entry, formats: ["iife"], name: "ZentuStore", fileName: () => "store.js" },
      },
    });
    const outputs = (Array.isArray(out) ? out : [out]) as { output: { type: string; code?: string }[] }[];
    const chunk = outputs[0].output.find((o) => o.type === "chunk");
    if (!chunk?.code) throw new Error("bundling the store gave no code");
    return chunk.code + "\n;window.ZentuStore = ZentuStore;";
  } finally {
    rmSync(entryDir, { recursive: true, force: true });
  }
}

describe.skipIf(!haveHost)("desktop store in the real host", () => {
  let xvfb: XDisplay | null = null;
  let host: RunningHost | null = null;
  let page: Page;
  let home: string;
  let appData: string;
  let outside: string;
  const xdotool = async (...args: string[]) => (await xrun(xvfb!.display, "xdotool", args)).stdout.trim();
  let bridgeReady = false;
  /** A test that needs the bridge in the host's page; skipped with a note when that host has none. */
  const hostIt = (name: string, fn: () => Promise<void>, timeout?: number) =>
    it(
      name,
      async (ctx) => {
        if (!bridgeReady) ctx.skip("the host's page has no bridge (window.__zentuHost)");
        await fn();
      },
      timeout,
    );

  /** Runs `body` in the host's page with `store` (a DesktopStore) and `S` (the bundle) in scope. */
  const inPage = <T>(body: string, arg: unknown = null): Promise<T> =>
    page.evaluate(
      `(async (arg) => { const S = window.ZentuStore; const store = window.zentuStore; ${body} })(${JSON.stringify(arg)})`,
    ) as Promise<T>;

  beforeAll(async () => {
    const code = await bundleStore();
    xvfb = await startDisplay();
    home = makeHome("zentu-store-home-");
    appData = appDataDir(home);
    outside = join(home, "videos");
    mkdirSync(outside);
    host = await startHost({ display: xvfb.display, home, executable: hostBinary, ready: '#root[data-ready="1"]', disableGpu: true });
    page = host.page;
    // The store's code is evaluated here as the page's own would be: inside the host, with the bridge present.
    bridgeReady = (await page.evaluate("typeof window.__zentuHost")) === "object";
    if (!bridgeReady) {
      console.warn(host.log().slice(-1500));
      console.warn(`desktop store host tests skipped: the host at ${hostBinary} runs its page without the bridge (window.__zentuHost)`);
      return;
    }
    await page.evaluate(code);
    await page.evaluate("window.zentuStore = new window.ZentuStore.DesktopStore()");
  }, 120_000);

  afterAll(async () => {
    await host?.stop();
    await xvfb?.stop();
    if (home) await removeHome(home);
  });

  hostIt("resolves the folder early, and on a first start creates the folders and gives empty lists", async () => {
    // The early request answered before any operation ran, so media URLs can already be formed.
    const early = await waitFor("the early folder answer", () => inPage<string>("return store.appDataPath || null;"), 5000);
    expect(early).toBe(appData);
    expect(existsSync(join(appData, "assets"))).toBe(false);
    const lists = await inPage<unknown[]>("return [await store.loadBindings(), await store.listMedia()];");
    expect(lists).toEqual([[], []]);
    expect(lstatSync(join(appData, "assets")).isDirectory()).toBe(true);
  });

  hostIt("writes the deck file byte for byte in its exact form and reads it back equal", async () => {
    const list = JSON.parse(golden.toString("utf8"));
    await inPage("await store.saveBindings(arg);", list);
    const bytes = readFileSync(join(appData, "bindings.json"));
    expect(bytes.equals(golden)).toBe(true);
    expect(bytes[0]).not.toBe(0xef); // no byte-order mark
    expect(bytes[bytes.length - 1]).toBe("]".charCodeAt(0)); // no final line break
    expect(await inPage("return await store.loadBindings();")).toEqual(list);
  });

  it.for([
    ["a byte-order mark", Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('[{"id":"bom"}]')]), [{ id: "bom" }]],
    ["an invalid byte", Buffer.concat([Buffer.from('[{"name":"a'), Buffer.from([0xff]), Buffer.from('b"}]')]), [{ name: "a\uFFFDb" }]],
    ["an object", Buffer.from('{"id":"x"}'), []],
    ["truncated JSON", Buffer.from('[{"id":"x",'), []],
    ["no JSON at all", Buffer.from("\u0000\u0001garbage"), []],
  ] as [string, Buffer, unknown[]][])("reads a deck file holding %s leniently", async ([, bytes, expected], ctx) => {
    if (!bridgeReady) ctx.skip("the host's page has no bridge (window.__zentuHost)");
    writeFileSync(join(appData, "bindings.json"), bytes);
    expect(await inPage("return await store.loadBindings();")).toEqual(expected);
  });

  hostIt("stores uploads under their sanitised names, lists plain files in code-unit order and serves them", async () => {
    const result = await inPage<{ urls: string[]; list: string[]; served: string[] }>(`
      const names = ["My clip (1).mp4", "ünïcode.png", "😀.png", "B.png"];
      const urls = [];
      for (const name of names) urls.push(await store.uploadMedia(new File(["bytes of " + name], name)));
      const served = [];
      for (const url of urls) served.push(await fetch(url).then((r) => r.text()));
      return { urls, list: await store.listMedia(), served };
    `);
    expect(result.list).toEqual(["B.png", "My clip _1_.mp4", "__.png", "_n_code.png"]);
    expect(result.served).toEqual(["bytes of My clip (1).mp4", "bytes of ünïcode.png", "bytes of 😀.png", "bytes of B.png"]);
    for (const name of result.list) expect(readFileSync(join(appData, "assets", name), "utf8")).toMatch(/^bytes of /);
    // The media URL is the host's form for the file's absolute path.
    const decoded = decodeURIComponent(new URL(result.urls[0]).pathname);
    expect(decoded.endsWith(join(appData, "assets", "My clip _1_.mp4"))).toBe(true);

    // Replacing keeps the list's length and the URL.
    const again = await inPage<{ url: string; count: number }>(`
      const url = await store.uploadMedia(new File(["new"], "My clip (1).mp4"));
      return { url, count: (await store.listMedia()).length };
    `);
    expect(again).toEqual({ url: result.urls[0], count: 4 });
    expect(readFileSync(join(appData, "assets", "My clip _1_.mp4"), "utf8")).toBe("new");

    // Sub-folders and links are not listed; a file placed by other means is listed under its own name.
    mkdirSync(join(appData, "assets", "sub"));
    writeFileSync(join(appData, "assets", "sub", "inner.png"), "x");
    symlinkSync(join(appData, "bindings.json"), join(appData, "assets", "link.png"));
    writeFileSync(join(appData, "assets", "ü.png"), "placed");
    expect(await inPage("return await store.listMedia();")).toEqual(["B.png", "My clip _1_.mp4", "__.png", "_n_code.png", "ü.png"]);
  });

  hostIt("deletes by the sanitised name and never removes a neighbour that merely sanitises to it", async () => {
    await inPage('await store.deleteMedia("B.png");');
    expect(existsSync(join(appData, "assets", "B.png"))).toBe(false);
    // "ü.png" alone: asks to remove "_.png", which does not exist; the file stays.
    const lone = await inPage<string>('return store.deleteMedia("ü.png").then(() => "removed", (e) => String(e));');
    expect(lone).not.toBe("removed");
    expect(existsSync(join(appData, "assets", "ü.png"))).toBe(true);
    // Side by side with "_.png": each delete removes exactly the chosen file.
    writeFileSync(join(appData, "assets", "_.png"), "sanitised");
    await inPage('await store.deleteMedia("ü.png");');
    expect(existsSync(join(appData, "assets", "ü.png"))).toBe(false);
    expect(readFileSync(join(appData, "assets", "_.png"), "utf8")).toBe("sanitised");
  });

  hostIt("a write outside the scope is refused with \"forbidden path: \" and nothing is written", async () => {
    const target = join(outside, "sneaky.webm");
    const answer = await inPage<string>(
      "return S.realHostServices.writeFile(arg, new Uint8Array([1]), null).then(() => 'written', (e) => String(e));",
      target,
    );
    expect(answer).toBe(`forbidden path: ${target}`);
    expect(existsSync(target)).toBe(false);
    // The same refusal surfaces from the store, and the stored deck stays as it was.
    const before = readFileSync(join(appData, "bindings.json"));
    const save = await inPage<string>(`
      const s = new S.DesktopStore({ ...S.realHostServices, writeTextFile: () => S.realHostServices.writeFile(arg, new Uint8Array([1]), null) });
      return s.saveBindings([]).then(() => "saved", (e) => String(e));
    `, target);
    expect(save).toBe(`forbidden path: ${target}`);
    expect(readFileSync(join(appData, "bindings.json")).equals(before)).toBe(true);
  });

  hostIt("recolours the window without waiting, and ignores a colour the host refuses", async () => {
    const result = await inPage<unknown[]>(`
      return [store.setWindowChrome("#336699", "#ff8800", "#ffffff"), store.setWindowChrome("#00000", "bad", "")];
    `);
    expect(result).toEqual([undefined, undefined]); // returned at once, nothing to wait for
  });

  hostIt("saves a recording where the save dialog (answered with xdotool) says; a cancel writes nothing", async () => {
    const target = join(outside, "my take.webm");
    await inPage('window.saving = store.saveRecording(new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 1, 2, 3])], { type: "video/webm" }), "zentu-2026-12-14T18-05-09-042Z.webm").then(() => "done", (e) => String(e));');
    const dialog = await waitFor("the save dialog", async () => (await xdotool("search", "--onlyvisible", "--name", "^Save As$")).split("\n")[0]);
    await xdotool("windowfocus", "--sync", dialog);
    await sleep(300);
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--delay", "15", target);
    await xdotool("key", "Return");
    expect(await page.evaluate("window.saving")).toBe("done");
    expect(Array.from(readFileSync(target))).toEqual([0x1a, 0x45, 0xdf, 0xa3, 1, 2, 3]);

    await inPage('window.saving = store.saveRecording(new Blob(["x"]), "zentu-cancelled.webm").then(() => "done", (e) => String(e));');
    const second = await waitFor("the save dialog", async () => (await xdotool("search", "--onlyvisible", "--name", "^Save As$")).split("\n")[0]);
    await xdotool("windowfocus", "--sync", second);
    await sleep(300);
    await xdotool("key", "Escape");
    expect(await page.evaluate("window.saving")).toBe("done");
    expect(existsSync(join(outside, "zentu-cancelled.webm"))).toBe(false);
  });

  hostIt("a 500 MB upload and a 500 MB recording arrive whole, in pieces of at most a few MiB each", async () => {
    const size = 500;
    // The store's own services, watched: every piece's text length and the count of pieces.
    const watched = `
      window.pieceStats = { max: 0, count: 0 };
      const services = { ...S.realHostServices, writePiece: (id, data) => {
        pieceStats.max = Math.max(pieceStats.max, data.length); pieceStats.count += 1;
        return S.realHostServices.writePiece(id, data);
      } };
      window.bigStore = new S.DesktopStore(services);
      window.bigFile = ${bigFileSource};`;
    await inPage(watched);
    const uploaded = await inPage<string>(
      `return bigStore.uploadMedia(new File([bigFile(arg, 1)], "big take.webm")).then(() => "done", (e) => String(e));`,
      size,
    );
    expect(uploaded).toBe("done");
    const stored = join(appData, "assets", "big take.webm");
    expect(statSync(stored).size).toBe(size * MiB);
    expect(await fileHash(stored)).toBe(bigFileHash(size, 1));
    const upload = await inPage<{ max: number; count: number }>("return pieceStats;");
    expect(upload.count).toBeGreaterThanOrEqual(size / 2);
    expect(upload.max).toBeLessThanOrEqual(2 * MiB);

    const target = join(outside, "long take.webm");
    await inPage(`window.saving = bigStore.saveRecording(bigFile(arg, 2), "zentu-long.webm").then((n) => "saved " + n.name + " in " + n.folder, (e) => String(e));`, size);
    const dialog = await waitFor("the save dialog", async () => (await xdotool("search", "--onlyvisible", "--name", "^Save As$")).split("\n")[0], 120_000);
    await xdotool("windowfocus", "--sync", dialog);
    await sleep(300);
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--delay", "15", target);
    await xdotool("key", "Return");
    expect(await waitFor("the save", () => page.evaluate("window.saving"), 240_000)).toBe(`saved long take.webm in ${outside}`);
    expect(statSync(target).size).toBe(size * MiB);
    expect(await fileHash(target)).toBe(bigFileHash(size, 2));
    // Nothing but the file itself is left in the folder.
    expect(readdirSync(outside).filter((n) => n.startsWith(".long take.webm"))).toEqual([]);
    await inPage("delete window.bigStore; delete window.bigFile;");
  }, 400_000);

  hostIt("ten quick saves through the shared back end leave the newest list in the file", async () => {
    await inPage(`
      const backend = new S.SharedBackend(store);
      const saves = [];
      for (let i = 0; i < 10; i++) saves.push(backend.saveBindings([{ id: "k", name: "v" + i, enabled: true, actions: [] }]));
      await Promise.all(saves);
    `);
    const text = readFileSync(join(appData, "bindings.json"), "utf8");
    expect(JSON.parse(text)).toEqual([{ id: "k", name: "v9", enabled: true, actions: [] }]);
  });
});
