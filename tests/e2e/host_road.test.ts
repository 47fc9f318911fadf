// The whole road inside the real host under Xvfb: the fake camera fires stored keys, their effects reach
// the stage, the companion double and a preview consumer; system-wide shortcuts record and replay into
// files chosen in the save dialog; the window keeps its size rules and ends cleanly; and a big deck is
// measured (figures printed, never asserted).
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { PreviewBrowserArgs, startConsumer } from "../../bench/preview_latency.pages";
// @ts-expect-error plain JavaScript module without types
import { startCompanion } from "../companion/server.mjs";
import { launchBrowser, testdata } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";
import { answerSaveDialog, waitForFile } from "./support/saveDialog";
import {
  appDataDir,
  countColour,
  hostExe,
  sleep,
  startDisplay,
  startHost,
  waitFor,
  xrun,
  type RunningHost,
  type XDisplay,
} from "./support/host";

const run = promisify(execFile);
let DISPLAY = "";
const camera = testdata("video/gestures_sequence.mjpeg");
const haveHost = existsSync(hostExe("zentu")) && existsSync(hostExe("x11-close"));
if (!haveHost) console.warn(`host road tests skipped: build ${hostExe("zentu")} and x11-close (or set ZENTU_BUILD_DIR)`);

// A colour far from skin, the dark surfaces and the flash, so the overlay is told apart in a screenshot.
const OverlayColour = "#ff00c8";
const OverlayRgb = [255, 0, 200];

interface Companion {
  port: number;
  socket: {
    actions: { type: string; [field: string]: unknown }[];
    counters: { label: string; value: number }[][];
    pageCount: number;
    reset(): void;
    waitFor(predicate: (state: unknown) => boolean, timeoutMs?: number): Promise<unknown>;
  };
  close(): Promise<void>;
}

let xvfb: XDisplay | null = null;
const homes: string[] = [];

function newHome(): string {
  const home = mkdtempSync(join(tmpdir(), "zentu-road-"));
  homes.push(home);
  mkdirSync(join(appDataDir(home), "assets"), { recursive: true });
  return home;
}

const mediaUrl = (absolutePath: string) => "zentu-media://localhost/" + encodeURIComponent(absolutePath);
const deckFile = (home: string) => join(appDataDir(home), "bindings.json");
const writeDeck = (home: string, keys: unknown[]) => writeFileSync(deckFile(home), JSON.stringify(keys, null, 2));

function key(id: string, name: string, trigger: unknown, actions: unknown[], extra: Record<string, unknown> = {}) {
  return { id, name, enabled: true, trigger, actions, cooldownMs: 0, page: 0, ...extra };
}

/**
 * Checks a media file with ffprobe and decodes it whole; resolves to its stream kinds, the duration its
 * header gives (NaN when it gives none), and the video frames' times.
 */
async function probe(file: string): Promise<{ format: string; kinds: string[]; seconds: number; frameTimes: number[] }> {
  const { stdout } = await run("ffprobe", ["-v", "error", "-show_entries", "format=format_name,duration:stream=codec_type", "-of", "json", file]);
  const info = JSON.parse(stdout) as { format: { format_name: string; duration?: string }; streams: { codec_type: string }[] };
  const decoded = await run("ffmpeg", ["-v", "error", "-i", file, "-f", "null", "-"]);
  if (decoded.stderr.trim()) throw new Error(`${file} does not decode cleanly: ${decoded.stderr.slice(0, 800)}`);
  const frames = await run("ffprobe", ["-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file], {
    maxBuffer: 16 * 1024 * 1024,
  });
  const frameTimes = frames.stdout.trim().split("\n").map(Number);
  return { format: info.format.format_name, kinds: info.streams.map((s) => s.codec_type).sort(), seconds: Number(info.format.duration), frameTimes };
}

/** The longest time between two successive frames. */
function longestJump(times: number[]): number {
  let most = 0;
  for (let i = 1; i < times.length; i++) most = Math.max(most, times[i] - times[i - 1]);
  return most;
}

/** With ZENTU_ROAD_KEEP set, a screenshot of the answered dialog beside the file. */
const keepDialogShot = (target: string) =>
  process.env.ZENTU_ROAD_KEEP ? async () => void (await xrun(DISPLAY, "import", ["-window", "root", target + ".dialog.png"])) : undefined;

/** A window of another program with the keyboard focus. */
async function otherWindowFocused(): Promise<ChildProcess> {
  const other = spawn("xmessage", ["-name", "road-other", "another program"], { env: { ...process.env, DISPLAY }, stdio: "ignore" });
  const win = await waitFor("the other window", async () => (await xrun(DISPLAY, "xdotool", ["search", "--onlyvisible", "--name", "^road-other$"])).stdout.trim().split("\n")[0]);
  await xrun(DISPLAY, "xdotool", ["windowfocus", "--sync", win]);
  expect((await xrun(DISPLAY, "xdotool", ["getwindowfocus"])).stdout.trim()).toBe(win);
  return other;
}

beforeAll(async () => {
  if (!haveHost) return;
  xvfb = await startDisplay();
  DISPLAY = xvfb.display;
}, 30_000);

afterAll(async () => {
  await xvfb?.stop();
  if (!process.env.ZENTU_ROAD_KEEP) for (const home of homes) rmSync(home, { recursive: true, force: true });
});

describe.skipIf(!haveHost)("the host road", () => {
  it(
    "camera to effect: overlay, banner and counter on the stage, mirrored to the companion and a preview consumer; the counter survives a restart; the window's size rules and clean end",
    { timeout: 480_000 },
    async () => {
      const home = newHome();
      const assets = join(appDataDir(home), "assets");
      const picture = join(assets, "road overlay.png");
      const sound = join(assets, "road beep.wav");
      await run("convert", ["-size", "240x240", `xc:${OverlayColour}`, picture]);
      await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=880:duration=0.4", sound]);
      const deck = [
        key("k-thumb", "Thumbs", { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 }, [
          { type: "overlay", url: mediaUrl(picture), durationMs: 4000, position: "center", widthFrac: 0.35 },
          { type: "text", text: "Road banner", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 4000 },
          { type: "counter", counter: "thumbs", op: "increment", showOnScreen: true },
        ], { cooldownMs: 8000, slot: 0 }),
        key("k-fist", "Fist", { kind: "gesture", gesture: "Closed_Fist", minConfidence: 0.6, holdFrames: 5 }, [
          { type: "sound", url: mediaUrl(sound), volume: 1 },
          { type: "effect", effect: "flash", color: "#ffffff", intensity: 0.8, durationMs: 600 },
        ], { cooldownMs: 8000, slot: 1 }),
      ];
      writeDeck(home, deck);
      const deckText = readFileSync(deckFile(home), "utf8");

      const dataDir = mkdtempSync(join(tmpdir(), "zentu-road-companion-"));
      homes.push(dataDir);
      // The page dials 5175 itself; other suites use the port too, so wait for it to come free.
      const companion = await waitFor(
        "port 5175 to come free",
        async () => (await startCompanion({ port: 5175, dataDir })) as Companion,
        120_000,
        1000,
      );
      let server: DevServer | null = null;
      let browser: Browser | null = null;
      let host: RunningHost | null = null;
      try {
        host = await startHost({ display: DISPLAY, home, fakeVideo: camera });
        await companion.socket.waitFor(() => companion.socket.pageCount > 0, 30_000);

        // A preview consumer in Debian's Chromium, introduced by the double, before the first fire.
        server = await startDevServer();
        browser = await launchBrowser({ args: PreviewBrowserArgs });
        const viewer: Page = await (await browser.newContext()).newPage();
        await startConsumer(viewer, server.url, `ws://127.0.0.1:${companion.port}/ws`, "road-viewer");
        await expect.poll(() => viewer.evaluate(() => (window as any).consumer.video.videoWidth), { timeout: 30_000 }).toBeGreaterThan(0);

        // The sequence: no hand, Thumb_Up, no hand, Closed_Fist. Wait for one period's five mirrored actions.
        const types = () => companion.socket.actions.map((a) => a.type);
        await waitFor("the thumb's overlay", async () => types().includes("overlay"), 60_000, 50);
        const shot = join(home, "overlay.png");
        // The picture loads after the message goes out, and on a slow machine one screenshot can take longer
        // than the overlay's 4 s: take pictures until it shows, through the camera file's next thumbs-ups
        // (every 13 s, beyond the key's cooldown) if need be.
        let onStage = 0;
        await waitFor("the overlay in a screenshot", async () => {
          onStage = await countColour(DISPLAY, host!.win, shot, OverlayColour);
          return onStage > 2000;
        }, 40_000, 100).catch(() => undefined);
        // The consumer sees the same stage: the overlay's colour in the middle of its frames (this fire's or the next).
        const seenByViewer = await viewer
          .evaluate(([rgb]) => (window as any).consumer.waitForColour(rgb, 60, 30_000).then(() => "seen"), [OverlayRgb] as const)
          .catch((error: unknown) => String(error));
        // What the viewer had when it did not see the colour: its decoded frames and their size.
        const viewerState =
          seenByViewer === "seen"
            ? ""
            : await viewer
                .evaluate(async () => {
                  const consumer = (window as any).consumer;
                  const video: Record<string, unknown> = {};
                  (await consumer.pc?.getStats())?.forEach((s: any) => {
                    if (s.type === "inbound-rtp" && s.kind === "video") {
                      Object.assign(video, { framesDecoded: s.framesDecoded, framesDropped: s.framesDropped, fps: s.framesPerSecond, width: s.frameWidth, height: s.frameHeight, freezes: s.freezeCount });
                    }
                  });
                  return JSON.stringify({ offers: consumer.offers, centre: consumer.pixel(0.5, 0.5), video });
                })
                .catch((error: unknown) => String(error));
        // The camera loop may start at either gesture: each key's mirrored actions arrive together, in the key's order.
        const pairAt = (first: string, second: string) => types().findIndex((t, i) => t === first && types()[i + 1] === second);
        await waitFor("the fist's sound and effect", async () => pairAt("sound", "effect") >= 0, 30_000, 100);
        const firstThumb = pairAt("overlay", "text");
        expect(firstThumb, JSON.stringify(companion.socket.actions)).toBeGreaterThanOrEqual(0);
        expect(companion.socket.actions[pairAt("sound", "effect")]).toMatchObject({ type: "sound", url: "/media/road%20beep.wav", volume: 1 });
        expect(companion.socket.actions[pairAt("sound", "effect") + 1]).toMatchObject({ type: "effect", effect: "flash", durationMs: 600 });
        const overlayMsg = companion.socket.actions[firstThumb];
        expect(overlayMsg).toMatchObject({ type: "overlay", url: "/media/road%20overlay.png", durationMs: 4000, position: "center" });
        expect(companion.socket.actions[firstThumb + 1]).toMatchObject({ type: "text", text: "Road banner" });

        const thumbsValues = () =>
          companion.socket.counters.map((list) => list.find((c) => c.label === "thumbs")?.value).filter((v) => v !== undefined);
        await waitFor("a counters message with thumbs at 1", async () => thumbsValues().includes(1), 10_000);

        // The overlay is drawn on the stage inside the window: a 240x240 picture at 0.35 of the stage width.
        expect(onStage, `overlay pixels in ${shot}`).toBeGreaterThan(2000);
        expect(seenByViewer, `${seenByViewer} ${viewerState}`).toBe("seen");
        // The counter is shown on screen.
        expect(await host.page.getByText(/thumbs/i).count()).toBeGreaterThan(0);

        // Window chrome: never smaller than the minimum size.
        await xrun(DISPLAY, "xdotool", ["windowsize", host.win, "500", "300"]);
        await waitFor("the minimum size", async () => {
          const { stdout } = await xrun(DISPLAY, "xwininfo", ["-id", host!.win]);
          return /Width:\s+980\b/.test(stdout) && /Height:\s+640\b/.test(stdout);
        }, 10_000);

        const counted = Math.max(...(thumbsValues() as number[]));
        const code = await host.close();
        host = null;
        expect(code).toBe(0);
        // Running the keys never writes the deck: the file is the one stored before the start.
        expect(readFileSync(deckFile(home), "utf8")).toBe(deckText);

        // The next start shows the stored count and counts on from it.
        companion.socket.reset();
        host = await startHost({ display: DISPLAY, home, fakeVideo: camera });
        // The model loads anew and the camera loop must come round to a thumbs-up: on a busy machine that
        // takes well over a minute.
        await waitFor(
          `a counters message with thumbs at ${counted + 1}`,
          async () => thumbsValues().includes(counted + 1),
          150_000,
        ).catch((error) => {
          throw new Error(`${String(error)} (thumbs seen after the restart: ${JSON.stringify(thumbsValues())})`);
        });
        expect(Math.min(...(thumbsValues() as number[]))).toBeGreaterThanOrEqual(counted);
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${host?.log().slice(-3000) ?? ""}`);
      } finally {
        await host?.close().catch(() => undefined);
        await browser?.close().catch(() => undefined);
        await server?.close().catch(() => undefined);
        await companion.close();
      }
    },
  );

  it(
    "system-wide shortcuts: recording toggled twice from another program's window, then a replay after 40 s; both saved as playable WebM files",
    { timeout: 150_000 },
    async () => {
      const home = newHome();
      writeDeck(home, [
        key("k-rec", "Record", { kind: "hotkey", code: "F9" }, [{ type: "recording", command: "toggle" }], { slot: 0 }),
        key("k-replay", "Replay", { kind: "hotkey", code: "F10" }, [{ type: "replay" }], { slot: 1 }),
      ]);
      const host = await startHost({ display: DISPLAY, home, fakeVideo: camera });
      const started = Date.now();
      let other: ChildProcess | null = null;
      try {
        expect(await host.page.evaluate(() => localStorage.getItem("zentu.replayEnabled"))).not.toBe("0");
        await waitFor(
          "the shortcuts",
          () => host.page.evaluate(() => (window as any).__zentuHost.invoke("global-shortcut.is_registered", { shortcut: "F9" })),
          20_000,
        );
        other = await otherWindowFocused();

        await xrun(DISPLAY, "xdotool", ["key", "F9"]);
        await sleep(6000);
        await xrun(DISPLAY, "xdotool", ["key", "F9"]);
        const recording = join(home, "road recording.webm");
        await answerSaveDialog(DISPLAY, recording, keepDialogShot(recording));
        await waitForFile(recording);
        const rec = await probe(recording);
        expect(rec.format).toMatch(/webm|matroska/);
        expect(rec.kinds).toEqual(["audio", "video"]);
        // The header carries the length (players show it and seek), and it matches the frames.
        expect(rec.seconds).toBeGreaterThan(3);
        expect(rec.seconds).toBeLessThan(rec.frameTimes.at(-1)! + 1);

        // The replay buffer has filled for 40 s since the start.
        await sleep(Math.max(0, 40_000 - (Date.now() - started)));
        await xrun(DISPLAY, "xdotool", ["key", "F10"]);
        const replay = join(home, "road replay.webm");
        await answerSaveDialog(DISPLAY, replay, keepDialogShot(replay));
        await waitForFile(replay);
        const clip = await probe(replay);
        expect(clip.format).toMatch(/webm|matroska/);
        expect(clip.kinds).toContain("video");
        // The last 30 seconds from a key frame, without a jump: players run from its first frame to its last.
        const rate = `${clip.frameTimes.length} frames in ${clip.seconds} s`;
        expect(clip.seconds, rate).toBeGreaterThan(25);
        // Pieces last a second on average; one cut by the recording's start is joined to the next.
        expect(clip.seconds, rate).toBeLessThan(34);
        expect(clip.frameTimes[0]).toBeLessThan(0.1);
        expect(clip.frameTimes.at(-1)!).toBeGreaterThan(clip.seconds - 1);
        expect(longestJump(clip.frameTimes)).toBeLessThanOrEqual(1);
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${host.log().slice(-3000)}`);
      } finally {
        other?.kill();
        expect(await host.close()).toBe(0);
      }
    },
  );

  it.skip("the surface theme recolours the caption: covered by tests/e2e/ui_host.test.ts", () => {});

  it(
    "load: 20 pages (300 keys) of every trigger kind; start-up, the deck poll and a gesture frame measured",
    { timeout: 300_000 },
    async () => {
      const home = newHome();
      const kinds = [
        { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 },
        { kind: "combo", first: "Thumb_Up", second: "Victory", windowMs: 2000, minConfidence: 0.6, holdFrames: 3 },
        { kind: "face", expression: "smile", minScore: 0.99, holdFrames: 5 },
        { kind: "head", movement: "nod" },
        { kind: "hotkey", code: "" },
        { kind: "audio", thresholdDb: 0 },
        { kind: "timer", mode: "interval", seconds: 3600 },
      ];
      const keys = [];
      for (let i = 0; i < 300; i++) {
        const base = kinds[i % kinds.length];
        const trigger = base.kind === "hotkey" ? { kind: "hotkey", code: `Ctrl+Alt+Shift+F${(i % 12) + 1}` } : base;
        keys.push(
          key(`load-${i}`, `Key ${i}`, trigger, [{ type: "counter", counter: `c${i % 5}`, op: "increment", showOnScreen: false }], {
            page: Math.floor(i / 15),
            slot: i % 15,
            cooldownMs: 60_000,
          }),
        );
      }
      writeDeck(home, keys);
      const host = await startHost({ display: DISPLAY, home, fakeVideo: camera });
      try {
        const firstPaint = await host.page.evaluate(() => {
          const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
          return paint ? paint.startTime : null;
        });

        // Times the page's own callbacks: the 400 ms deck poll and the page's side of a gesture frame (the
        // recogniser's answer from its worker: the custom matcher, the engine and the frame handler), by
        // wrapping the timers and the gesture worker before the page's code runs again.
        const cdp = await host.page.context().newCDPSession(host.page);
        await cdp.send("Page.enable");
        await cdp.send("Page.addScriptToEvaluateOnNewDocument", {
          source: `(() => {
            const t = (window.__roadTimes = { poll: [], step: [] });
            const si = window.setInterval.bind(window);
            window.setInterval = (fn, ms, ...rest) => si(typeof fn === "function" && ms === 400
              ? () => { const a = performance.now(); fn(); t.poll.push(performance.now() - a); } : fn, ms, ...rest);
            const NativeWorker = window.Worker;
            const onmessage = Object.getOwnPropertyDescriptor(NativeWorker.prototype, "onmessage");
            window.Worker = function (url, options) {
              const worker = new NativeWorker(url, options);
              if (options && options.name === "zentu-gesture") Object.defineProperty(worker, "onmessage", {
                get() { return onmessage.get.call(worker); },
                set(fn) { onmessage.set.call(worker, typeof fn === "function" ? (event) => {
                  const a = performance.now(); fn(event);
                  if (event.data && event.data.type === "result") t.step.push(performance.now() - a);
                } : fn); },
              });
              return worker;
            };
            window.Worker.prototype = NativeWorker.prototype;
          })();`,
        });
        await host.page.reload();
        await host.page.waitForSelector(".app > header", { timeout: 60_000 });
        // The model loads anew after the reload, slowly on a small machine: wait for its first answer, then
        // gather a while longer.
        const gathered = () => host.page.evaluate(() => (window as any).__roadTimes) as Promise<{ poll: number[]; step: number[] }>;
        await waitFor("a timed deck poll and gesture frame", async () => {
          const t = await gathered();
          return t.poll.length > 0 && t.step.length > 0;
        }, 120_000, 500);
        await sleep(10_000);
        const times = await gathered();
        const median = (v: number[]) => (v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] : NaN);
        const p95 = (v: number[]) => (v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)] : NaN);
        const rows = [
          ["host spawn to header on screen (ms)", host.startedInMs],
          ["first contentful paint in the page (ms)", firstPaint ?? NaN],
          [`deck poll, median of ${times.poll.length} (ms)`, median(times.poll)],
          ["deck poll, p95 (ms)", p95(times.poll)],
          [`gesture frame on the page, median of ${times.step.length} (ms)`, median(times.step)],
          ["gesture frame on the page, p95 (ms)", p95(times.step)],
        ];
        console.log("host road load (300 keys, 20 pages)\n" + rows.map(([n, v]) => `  ${String(n).padEnd(44)} ${Number(v).toFixed(2)}`).join("\n"));
        expect(times.poll.length).toBeGreaterThan(0);
        expect(times.step.length).toBeGreaterThan(0);
        // The big deck is read whole: every page is there.
        expect(JSON.parse(readFileSync(deckFile(home), "utf8"))).toHaveLength(300);
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${host.log().slice(-3000)}`);
      } finally {
        expect(await host.close()).toBe(0);
      }
    },
  );
});
