// Nothing leaves the machine: the real host refuses the page's requests (fetch, XHR, pictures, media,
// WebSocket; from the page and from a worker) to any place but its own schemes and the loopback addresses,
// and file:// URLs reach nothing; the companion link and the media scheme still work.
//
// "outside.example" stands for any address beyond this machine: the engine is told to resolve it to a
// loopback server of the test (a switch of the user's own, which the host keeps), so a request the host let
// through would show there.
import { type ChildProcess } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module without types
import { startCompanion } from "../companion/server.mjs";
import { testdata } from "./support/browser";
import { appDataDir, ensureXvfb, startHost, waitFor, type RunningHost } from "./support/host";

const DISPLAY = ":62";

interface Companion {
  port: number;
  socket: { pageCount: number; waitFor(probe: () => boolean, timeoutMs: number): Promise<void> };
  close(): Promise<void>;
}

let xvfb: ChildProcess | null = null;
let outside: Server;
let outsidePort = 0;
const reached: string[] = [];
let companion: Companion;
let host: RunningHost;
let home = "";
let companionDir = "";
let secret = "";
let picture = "";

beforeAll(async () => {
  xvfb = await ensureXvfb(DISPLAY);
  outside = createServer((req, res) => {
    reached.push(`${req.method} ${req.url}`);
    res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/plain" });
    res.end("reached");
  });
  outside.on("upgrade", (req, socket) => {
    reached.push(`UPGRADE ${req.url}`);
    socket.destroy();
  });
  await new Promise<void>((done) => outside.listen(0, "127.0.0.1", done));
  outsidePort = (outside.address() as { port: number }).port;

  home = mkdtempSync(join(tmpdir(), "zentu-network-"));
  secret = join(home, "secret.txt");
  writeFileSync(secret, "not for the page");
  const assets = join(appDataDir(home), "assets");
  mkdirSync(assets, { recursive: true });
  picture = join(assets, "thumbs up.png");
  copyFileSync(testdata("photos/thumbs-up.png"), picture);

  companionDir = mkdtempSync(join(tmpdir(), "zentu-network-companion-"));
  // The page dials 5175 itself; other suites use the port too, so wait for it to come free.
  companion = await waitFor(
    "port 5175 to come free",
    async () => (await startCompanion({ port: 5175, dataDir: companionDir })) as Companion,
    120_000,
    1000,
  );
  host = await startHost({
    display: DISPLAY,
    home,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: '--host-resolver-rules="MAP outside.example 127.0.0.1"' },
  });
});

afterAll(async () => {
  await host?.close().catch(() => undefined);
  await companion?.close();
  await new Promise<void>((done) => outside.close(() => done()));
  xvfb?.kill();
  for (const dir of [home, companionDir]) if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Runs in the page and in a worker alike: each way of reaching `url`, as "ok …" or "refused". */
const probes = `
  async function reach(url) {
    const settle = (p) => p.then((v) => "ok " + String(v).slice(0, 40), () => "refused");
    const xhr = () => new Promise((ok, no) => {
      const x = new XMLHttpRequest();
      x.open("GET", url + "?xhr");
      x.onload = () => ok(x.responseText);
      x.onerror = () => no(new Error("xhr"));
      x.send();
    });
    const socket = () => new Promise((ok, no) => {
      const ws = new WebSocket(url.replace(/^http/, "ws") + "?ws");
      ws.onopen = () => { ws.close(); ok("open"); };
      ws.onerror = () => no(new Error("ws"));
    });
    const out = { fetch: await settle(fetch(url + "?fetch").then((r) => r.text())), xhr: await settle(xhr()) };
    if (/^https?:/.test(url)) out.socket = await settle(socket());
    return out;
  }
`;

function inWorker(page: RunningHost["page"], url: string) {
  return page.evaluate(
    ({ probes, url }) =>
      new Promise((done) => {
        const source = `${probes}\nonmessage = async (e) => postMessage(await reach(e.data));`;
        const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
        worker.onmessage = (e) => {
          worker.terminate();
          done(e.data);
        };
        worker.onerror = (e) => done(`worker failed: ${e.message}`);
        worker.postMessage(url);
      }),
    { probes, url },
  );
}

function inPage(page: RunningHost["page"], url: string) {
  return page.evaluate(
    async ({ probes, url }) => {
      const reach = new Function(`${probes}; return reach;`)() as (u: string) => Promise<Record<string, string>>;
      const out = await reach(url);
      const element = (make: () => HTMLImageElement | HTMLAudioElement, ready: string) =>
        new Promise<string>((done) => {
          const el = make();
          el.addEventListener(ready, () => done("ok loaded"), { once: true });
          el.addEventListener("error", () => done("refused"), { once: true });
          el.src = url + (el instanceof HTMLImageElement ? "?picture" : "?media");
        });
      out.picture = await element(() => new Image(), "load");
      out.media = await element(() => new Audio(), "canplay");
      return out;
    },
    { probes, url },
  );
}

describe("the page's network", () => {
  it("reaches no place beyond this machine, from the page or from a worker", async () => {
    const url = `http://outside.example:${outsidePort}/`;
    const page = await inPage(host.page, url);
    const worker = await inWorker(host.page, url);
    expect(page).toEqual({ fetch: "refused", xhr: "refused", socket: "refused", picture: "refused", media: "refused" });
    expect(worker).toEqual({ fetch: "refused", xhr: "refused", socket: "refused" });
    expect(reached).toEqual([]);
    // The same server on the loopback address is reachable: the refusal is the host's, not the network's.
    expect(await inPage(host.page, `http://127.0.0.1:${outsidePort}/`)).toMatchObject({ fetch: "ok reached", xhr: "ok reached" });
    expect(reached.length).toBeGreaterThan(0);
  });

  it("reaches no file through file:// URLs, from the page or from a worker", async () => {
    const url = `file://${secret}`;
    expect(await inPage(host.page, url)).toEqual({ fetch: "refused", xhr: "refused", picture: "refused", media: "refused" });
    expect(await inWorker(host.page, url)).toEqual({ fetch: "refused", xhr: "refused" });
  });

  it("keeps the companion link and the media scheme", async () => {
    await companion.socket.waitFor(() => companion.socket.pageCount > 0, 30_000);
    const shown = await host.page.evaluate(async (path) => {
      const img = new Image();
      img.src = window.__zentuHost!.mediaUrl(path);
      await img.decode();
      return img.naturalWidth > 0;
    }, picture);
    expect(shown).toBe(true);
  });

  it("counts its refusals in one line when it ends", async () => {
    expect(await host.close()).toBe(0);
    const lines = host.log().split("\n").filter((l) => /^network: refused/.test(l));
    expect(lines).toHaveLength(1);
    const count = Number(/refused (\d+) request/.exec(lines[0])?.[1]);
    // Eight ways from the page and the worker to the outside address at the least.
    expect(count).toBeGreaterThanOrEqual(8);
  });
});
