// Nothing leaves the machine: the real host refuses the page's requests (fetch, XHR, pictures, media,
// WebSocket; from the page and from a worker) to any place but its own schemes and the loopback addresses,
// and file:// URLs reach nothing; the companion link and the media scheme still work. The roads no request
// guard sees are closed too: WebTransport, redirects out of a loopback answer, peer connections (their
// servers, and the live preview's candidates), the engine's own file pickers, top-level documents that are
// not the page, and the file service's temporary files.
//
// "outside.example" stands for any address beyond this machine: the engine is told to resolve it to a
// loopback server of the test (a switch of the user's own, which the host keeps), so a request the host let
// through would show there. 127.0.0.2 (and "far.example", resolved to it) stands for the same: a loopback
// address, but not one of the three the page may reach.
import { type ChildProcess } from "node:child_process";
import { createSocket, type Socket } from "node:dgram";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { networkInterfaces, tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
// @ts-expect-error plain JavaScript module without types
import { startCompanion } from "../companion/server.mjs";
import { testdata } from "./support/browser";
import { appDataDir, ensureXvfb, sleep, startHost, waitFor, type RunningHost } from "./support/host";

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
// Beyond the loopback's three addresses: an HTTP server and a UDP port that count what reaches them.
let far: Server;
let farPort = 0;
const farReached: string[] = [];
let farUdp: Socket;
let farUdpPort = 0;
let farDatagrams = 0;
// A loopback server whose every answer is a redirect to the far server.
let redirector: Server;
let redirectorPort = 0;
const redirected: string[] = [];

function listen(server: Server, address: string): Promise<number> {
  return new Promise((done) => server.listen(0, address, () => done((server.address() as { port: number }).port)));
}

function udpCounter(address: string, onDatagram: () => void): Promise<Socket> {
  const socket = createSocket(address.includes(":") ? "udp6" : "udp4");
  socket.on("message", onDatagram);
  return new Promise((done) => socket.bind(0, address, () => done(socket)));
}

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

  far = createServer((req, res) => {
    farReached.push(`${req.method} ${req.headers.host} ${req.url}`);
    res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/plain" });
    res.end("reached");
  });
  farPort = await listen(far, "127.0.0.2");
  redirector = createServer((req, res) => {
    redirected.push(req.url ?? "");
    const target = req.url?.startsWith("/name") ? `http://far.example:${farPort}${req.url}` : `http://127.0.0.2:${farPort}${req.url}`;
    res.writeHead(302, { location: target, "access-control-allow-origin": "*" });
    res.end();
  });
  redirectorPort = await listen(redirector, "127.0.0.1");
  farUdp = await udpCounter("127.0.0.2", () => (farDatagrams += 1));
  farUdpPort = farUdp.address().port;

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
    env: { QTWEBENGINE_CHROMIUM_FLAGS: '--host-resolver-rules="MAP outside.example 127.0.0.1, MAP far.example 127.0.0.2"' },
  });
});

afterAll(async () => {
  await host?.close().catch(() => undefined);
  await companion?.close();
  for (const server of [outside, far, redirector]) await new Promise<void>((done) => server?.close(() => done()));
  farUdp?.close();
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

  it("has no WebTransport, in the page or in a worker, so no datagram leaves for the place it names", async () => {
    const urls = [`https://127.0.0.2:${farUdpPort}/x`, `https://far.example:${farUdpPort}/x`];
    const source = `
      async function tryAll(urls) {
        if (typeof WebTransport === "undefined") return "absent";
        const out = [];
        for (const url of urls) {
          try { const t = new WebTransport(url); await t.ready; out.push("open"); } catch { out.push("refused"); }
        }
        return out.join(",");
      }`;
    const inPageResult = await host.page.evaluate(
      ({ source, urls }) => (new Function(`${source}; return tryAll;`)() as (u: string[]) => Promise<string>)(urls),
      { source, urls },
    );
    const inWorkerResult = await host.page.evaluate(
      ({ source, urls }) =>
        new Promise((done) => {
          const code = `${source}\nonmessage = async (e) => postMessage(await tryAll(e.data));`;
          const worker = new Worker(URL.createObjectURL(new Blob([code], { type: "text/javascript" })));
          worker.onmessage = (e) => (worker.terminate(), done(e.data));
          worker.onerror = (e) => done(`worker failed: ${e.message}`);
          worker.postMessage(urls);
        }),
      { source, urls },
    );
    expect({ page: inPageResult, worker: inWorkerResult }).toEqual({ page: "absent", worker: "absent" });
    expect(farDatagrams).toBe(0);
  });

  it("follows no redirect from a loopback answer to a place beyond it, for any kind of request", async () => {
    const results = await host.page.evaluate(async (base) => {
      const tries: Promise<string>[] = [];
      const element = (url: string) =>
        new Promise<string>((done) => {
          const img = new Image();
          img.onload = () => done("ok");
          img.onerror = () => done("refused");
          img.src = url;
        });
      const xhr = (url: string) =>
        new Promise<string>((done) => {
          const x = new XMLHttpRequest();
          x.open("GET", url);
          x.onload = () => done("ok");
          x.onerror = () => done("refused");
          x.send();
        });
      for (let i = 0; i < 5; i++) {
        for (const kind of ["ip", "name"]) {
          const url = `${base}/${kind}/${i}`;
          tries.push(fetch(`${url}/fetch`).then(() => "ok", () => "refused"));
          tries.push(fetch(`${url}/no-cors`, { mode: "no-cors" }).then(() => "ok", () => "refused"));
          tries.push(xhr(`${url}/xhr`), element(`${url}/picture`));
        }
      }
      return Promise.all(tries);
    }, `http://127.0.0.1:${redirectorPort}`);
    expect(results).toHaveLength(40);
    expect(new Set(results)).toEqual(new Set(["refused"]));
    expect(redirected.length).toBeGreaterThan(0);  // the loopback answered: the refusal is of the redirect
    expect(farReached).toEqual([]);
  });

  it("gives a peer connection no discovery or relay servers, in the page or in a frame of it", async () => {
    const result = await host.page.evaluate(async (server) => {
      const config: RTCConfiguration = {
        iceServers: [{ urls: `stun:${server}` }, { urls: `turn:${server}`, username: "u", credential: "c" }],
      };
      // A frame's first, empty document is reached at once, before any later document of its own: a few
      // of them, since whether the engine has set one up by then varies from run to run.
      const frames = Array.from({ length: 8 }, () => document.createElement("iframe"));
      const out: Record<string, number> = { "page made": 0, "page set": 0, "frame made": 0, "frame set": 0 };
      const places = [["page", window], ...frames.map((f) => ["frame", (document.body.append(f), f.contentWindow)])];
      for (const [index, [name, place]] of places.entries()) {
        const pc = new (place as typeof window).RTCPeerConnection(config);
        out[`${name} made`] += pc.getConfiguration().iceServers?.length ?? 0;
        pc.setConfiguration(config);
        out[`${name} set`] += pc.getConfiguration().iceServers?.length ?? 0;
        if (index < 2) {
          pc.createDataChannel("probe");
          await pc.setLocalDescription(await pc.createOffer());
          // Gathering ends once every server has answered or timed out; with no address beyond the loopback
          // it never ends, and nothing is sent meanwhile.
          await new Promise<void>((done) => {
            if (pc.iceGatheringState === "complete") return done();
            pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && done());
            setTimeout(done, 5000);
          });
        }
        pc.close();
      }
      for (const frame of frames) frame.remove();
      return out;
    }, `127.0.0.2:${farUdpPort}`);
    expect(result).toEqual({ "page made": 0, "page set": 0, "frame made": 0, "frame set": 0 });
    expect(farDatagrams).toBe(0);
  });

  // The preview needs an address of this machine beyond the loopback to gather any candidate at all.
  const ownAddress = Object.values(networkInterfaces()).flat().find((a) => a && !a.internal && a.family === "IPv4");
  it.skipIf(!ownAddress)("the live preview tries a consumer's candidates only on this machine", async () => {
    let nearDatagrams = 0;
    let beyondDatagrams = 0;
    const near = await udpCounter("127.0.0.1", () => (nearDatagrams += 1));
    const beyond = await udpCounter("127.0.0.2", () => (beyondDatagrams += 1));
    const consumer = new NodeWebSocket(`ws://127.0.0.1:5175/ws?role=consumer&id=probe-${Date.now()}`);
    try {
      const offer = await new Promise<{ type: string; sdp: string }>((done, fail) => {
        consumer.on("message", (data) => {
          const message = JSON.parse(String(data));
          if (message.type === "preview-offer") done(message.sdp);
        });
        consumer.on("error", fail);
      });
      // The consumer's part, played by a second connection in the same engine.
      const answer = await host.page.evaluate(async (offer) => {
        const pc = new RTCPeerConnection();
        await pc.setRemoteDescription(offer as RTCSessionDescriptionInit);
        await pc.setLocalDescription(await pc.createAnswer());
        return { type: "answer", sdp: pc.localDescription!.sdp };
      }, offer);
      const candidate = (address: string, port: number) => ({
        candidate: `candidate:1 1 udp 2122260223 ${address} ${port} typ host generation 0`,
        sdpMid: "0",
        sdpMLineIndex: 0,
      });
      consumer.send(JSON.stringify({ type: "preview-answer", sdp: answer }));
      consumer.send(JSON.stringify({ type: "preview-ice", candidate: candidate("127.0.0.2", beyond.address().port) }));
      consumer.send(JSON.stringify({ type: "preview-ice", candidate: candidate("127.0.0.1", near.address().port) }));
      // Checks go to the loopback candidate; by then they would have gone to the far one too.
      await waitFor("connectivity checks at the loopback candidate", async () => nearDatagrams >= 3, 30_000, 100);
      expect(beyondDatagrams).toBe(0);
    } finally {
      consumer.close();
      near.close();
      beyond.close();
    }
  });

  it("outlives a flood of preview requests from the companion", async () => {
    const consumer = new NodeWebSocket(`ws://127.0.0.1:5175/ws?role=consumer&id=flood&request=0`);
    await new Promise((done, fail) => (consumer.once("open", done), consumer.once("error", fail)));
    try {
      // 500 a second for three seconds.
      for (let round = 0; round < 30; round++) {
        for (let i = 0; i < 50; i++) consumer.send(JSON.stringify({ type: "preview-request" }));
        await sleep(100);
      }
    } finally {
      consumer.close();
    }
    expect(await host.page.evaluate(() => typeof window.__zentuHost!.invoke)).toBe("function");
    expect(host.child.exitCode).toBeNull();
  });

  it("has none of the engine's own file pickers, in the page or in a frame of it", async () => {
    const names = await host.page.evaluate(() => {
      const frame = document.createElement("iframe");
      document.body.append(frame);
      const found = [window, frame.contentWindow as unknown as Record<string, unknown>].flatMap((place) =>
        ["showOpenFilePicker", "showSaveFilePicker", "showDirectoryPicker"].filter(
          (name) => typeof (place as unknown as Record<string, unknown>)[name] !== "undefined",
        ),
      );
      frame.remove();
      return found;
    });
    expect(names).toEqual([]);
  });

  it("stays on its page: an about: or blob: document in the window's frame gives way to the page again", async () => {
    const before = await host.page.evaluate(() => location.href);
    for (const target of ["about:blank", "blob"]) {
      await host.page
        .evaluate((target) => {
          const url = target === "blob" ? URL.createObjectURL(new Blob(["<p>not the page</p>"], { type: "text/html" })) : target;
          location.assign(url);
        }, target)
        .catch(() => undefined);  // the document may end before the answer
      const back = await waitFor(`the page again after ${target}`, async () => {
        const state = await host.page.evaluate(async () => ({
          href: location.href,
          bridge: await window.__zentuHost?.invoke("fs.read_dir", { path: ".", base: "appData" }).then(() => "answers", () => "refuses"),
        }));
        return state.href === before && state.bridge === "answers" && state;
      }, 60_000);
      expect(back, target).toEqual({ href: before, bridge: "answers" });
    }
  });

  it("writes no file as the application-data folder itself, so nothing lands beside it", async () => {
    const answers = await host.page.evaluate(async () => {
      const h = window.__zentuHost!;
      const tryCall = (command: string, args: Record<string, unknown>) =>
        h.invoke(command, args).then(
          (v) => `ok ${JSON.stringify(v)}`,
          (e) => `error ${String(e)}`,
        );
      const out: string[] = [];
      for (const path of [".", "./", "assets/.."]) {
        out.push(await tryCall("fs.begin_write", { path, base: "appData" }));
        out.push(await tryCall("fs.write_file", { path, data: "AAAA", base: "appData" }));
      }
      return out;
    });
    for (const answer of answers) expect(answer).toMatch(/^error .*names a folder/);
    expect(readdirSync(join(home, "data"))).toEqual(["app.zentu.desktop"]);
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
