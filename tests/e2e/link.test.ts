// The companion link against the companion-server double over a real socket. Only the 10-second retry
// delay runs on fake timers; every wait for the network uses real time.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as realSleep } from "node:timers/promises";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { CompanionLink, ReconnectDelay } from "../../app/link/companionLink";
import { PreviewPublisher } from "../../app/link/previewPublisher";
import { ActionRunner } from "../../app/stage/actionRunner";
// @ts-expect-error plain JavaScript module without types
import { startCompanion } from "../companion/server.mjs";

interface SocketControl {
  frames: string[];
  actions: unknown[];
  counters: unknown[];
  pageCount: number;
  pageConnections: number;
  state: { pageConnections: number };
  sendToPages(message: unknown): number;
}
interface Companion {
  port: number;
  socket: SocketControl;
  close(): Promise<void>;
}

/** Polls in real time, whatever the timers are doing. */
async function until(condition: () => boolean, what: string, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await realSleep(10);
  }
}

// The page's WebSocket, played by the ws package; every attempt is counted.
let attempts: number[] = [];
class CountingSocket extends NodeWebSocket {
  constructor(url: string) {
    super(url);
    attempts.push(Date.now());
  }
}

describe("companion link against the double", () => {
  let dataDir: string;
  let companion: Companion;
  let port: number;
  let link: CompanionLink;
  let statuses: boolean[];

  const startDouble = async (onPort = 0) => {
    companion = (await startCompanion({ port: onPort, dataDir })) as Companion;
    port = companion.port;
  };

  beforeAll(() => {
    dataDir = mkdtempSync(join(tmpdir(), "zentu-link-"));
  });
  afterAll(() => rmSync(dataDir, { recursive: true, force: true }));

  beforeEach(async () => {
    attempts = [];
    vi.stubGlobal("WebSocket", CountingSocket);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await startDouble();
    link = new CompanionLink(`ws://127.0.0.1:${port}/ws`);
    // Each test's own list: a stopped link's late close must not land in the next test's.
    const own: boolean[] = [];
    statuses = own;
    link.onStatus = (connected) => own.push(connected);
  });
  afterEach(async () => {
    link.stop();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    await companion.close();
  });

  it("connects; when the double stops, reports false once and tries again every 10 s until it is back", async () => {
    link.start();
    await until(() => statuses.length === 1, "the first opening");
    expect(statuses).toEqual([true]);
    expect(companion.socket.pageCount).toBe(1);

    await companion.close();
    await until(() => statuses.length === 2, "the close");
    expect(statuses).toEqual([true, false]);
    expect(attempts).toHaveLength(1);

    // Nothing listens now: the attempt 10 s later is refused and reports nothing.
    vi.advanceTimersByTime(ReconnectDelay - 1);
    await realSleep(100);
    expect(attempts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(attempts).toHaveLength(2);
    await until(() => link.socket === null && link.retryTimer !== 0, "the refused attempt to end");
    expect(statuses).toEqual([true, false]);
    expect(vi.getTimerCount()).toBe(1); // at most one retry pending

    await startDouble(port);
    vi.advanceTimersByTime(ReconnectDelay - 1);
    await realSleep(100);
    expect(attempts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    await until(() => statuses.length === 3, "the reconnection");
    expect(statuses).toEqual([true, false, true]);
    expect(attempts).toHaveLength(3);
    expect(companion.socket.pageCount).toBe(1);
  });

  it("sends nothing before the connection opens and queues nothing for later", async () => {
    link.start();
    expect(() => link.send({ type: "counters", counters: [{ label: "early", value: 1 }] })).not.toThrow();
    await until(() => link.connected, "the opening");
    link.send({ type: "counters", counters: [{ label: "deaths", value: 3 }] });
    await until(() => companion.socket.frames.length > 0, "the frame");
    await realSleep(100);
    expect(companion.socket.frames).toEqual(['{"type":"counters","counters":[{"label":"deaths","value":3}]}']);
    expect(companion.socket.counters).toEqual([[{ label: "deaths", value: 3 }]]);
  });

  it("ignores malformed frames without closing, and the preview publisher ignores messages without a consumer", async () => {
    // A publisher on a stand-in stream, counting the peer connections it would make.
    const made: string[] = [];
    class CountingPeer {
      signalingState = "stable";
      onicecandidate = null;
      onconnectionstatechange = null;
      constructor() {
        made.push("pc");
      }
      addTrack() {}
      async createOffer() {
        return { type: "offer", sdp: "v=0" };
      }
      async setLocalDescription() {
        this.signalingState = "have-local-offer";
      }
      close() {}
    }
    vi.stubGlobal("RTCPeerConnection", CountingPeer);
    const publisher = new PreviewPublisher(link);
    const stream = { getTracks: () => [], addTrack: () => {} };
    publisher.start({ captureStream: () => stream } as unknown as HTMLCanvasElement, null);
    const received: unknown[] = [];
    link.onMessage = (message) => {
      received.push(message);
      void publisher.handleMessage(message);
    };
    link.start();
    await until(() => link.connected, "the opening");

    for (const frame of ["not json", "{\"type\":", "null", "42", '{"type":"preview-request"}', '{"type":"preview-request","consumerId":7}']) {
      companion.socket.sendToPages(frame);
    }
    companion.socket.sendToPages({ type: "preview-request", consumerId: "viewer-1" });
    await until(() => received.length === 5, "the frames");
    expect(received).toEqual([
      null,
      42,
      { type: "preview-request" },
      { type: "preview-request", consumerId: 7 },
      { type: "preview-request", consumerId: "viewer-1" },
    ]);
    await until(() => companion.socket.frames.length === 1, "the offer");
    expect(made).toEqual(["pc"]);
    expect([...publisher.peers.keys()]).toEqual(["viewer-1"]);
    expect(JSON.parse(companion.socket.frames[0])).toEqual({
      type: "preview-offer",
      consumerId: "viewer-1",
      sdp: { type: "offer", sdp: "v=0" },
    });
    expect(statuses).toEqual([true]);
    expect(link.connected).toBe(true);
    expect(companion.socket.pageCount).toBe(1);
    expect(companion.socket.state.pageConnections).toBe(1);
  });

  it("can be watched and driven over the double's HTTP control paths", async () => {
    const got: unknown[] = [];
    link.onMessage = (message) => got.push(message);
    link.start();
    await until(() => link.connected, "the opening");
    link.send({ type: "counters", counters: [] });
    const base = `http://127.0.0.1:${port}/__test/ws`;
    const sent = await fetch(`${base}/send`, { method: "POST", body: '{"type":"preview-request","consumerId":"x"}' });
    expect(await sent.json()).toEqual({ pages: 1 });
    await until(() => got.length === 1, "the relayed frame");
    expect(got).toEqual([{ type: "preview-request", consumerId: "x" }]);
    const state = await (await fetch(`${base}/state`)).json();
    expect(state).toMatchObject({ frames: ['{"type":"counters","counters":[]}'], counters: [[]], pageCount: 1 });
    await fetch(`${base}/drop`, { method: "POST" });
    await until(() => statuses.length === 2, "the dropped connection");
    expect(statuses).toEqual([true, false]);
  });

  it("mirrors a key's actions to the double in the order their delays end, media addresses rewritten", async () => {
    const effects: string[] = [];
    const runner = new ActionRunner(
      {
        addOverlay: () => effects.push("overlay"),
        addText: () => effects.push("text"),
        addEffect: () => effects.push("effect"),
        handleRecordingCommand: () => effects.push("recording"),
      },
      { playSfx: async () => void effects.push("sound"), setMicMuted: () => effects.push("mic"), mixTrack: null },
      { apply: () => effects.push("counter") },
      { save: () => true },
      link,
    );
    link.start();
    await until(() => link.connected, "the opening");
    const hostSound = "zentu-media://localhost/" + encodeURIComponent("/home/me/.local/share/zentu/assets/Air horn.mp3");
    const done = runner.run([
      { type: "text", text: "later", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 3000, delayMs: 500 },
      { type: "sound", url: hostSound, volume: 1 },
      { type: "counter", counter: "deaths", op: "increment", showOnScreen: true },
      { type: "effect", effect: "flash", color: "#ff0000", intensity: 0.8, durationMs: 600, disabled: true },
      { type: "effect", effect: "shake", color: "#ffffff", intensity: 1, durationMs: 600, delayMs: 200 },
    ]);
    await until(() => companion.socket.frames.length === 1, "the sound");
    vi.advanceTimersByTime(200);
    await until(() => companion.socket.frames.length === 2, "the effect");
    vi.advanceTimersByTime(300);
    await done;
    await until(() => companion.socket.frames.length === 3, "the text");
    expect(companion.socket.frames).toEqual([
      '{"type":"action","action":{"type":"sound","url":"/media/Air%20horn.mp3","volume":1}}',
      '{"type":"action","action":{"type":"effect","effect":"shake","color":"#ffffff","intensity":1,"durationMs":600,"delayMs":200}}',
      '{"type":"action","action":{"type":"text","text":"later","fontSize":48,"color":"#ffffff","position":"top-left","durationMs":3000,"delayMs":500}}',
    ]);
    expect(effects).toEqual(["sound", "counter", "effect", "text"]);
  });
});
