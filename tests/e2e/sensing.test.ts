// Sensing in Debian's Chromium with the real models, real photos and a fake camera fed from a file.
import type { ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, testdata, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";
import { appDataDir, ensureXvfb, hostExe, startHost, type RunningHost } from "./support/host";

// gestures_sequence.mjpeg, looped by Chromium: what the camera shows at each second of the 13 s file.
const LoopSeconds = 13;
const Periods = [
  { from: 0, to: 2, shows: "none" },
  { from: 2, to: 5, shows: "Thumb_Up" },
  { from: 5, to: 7, shows: "none" },
  { from: 7, to: 10, shows: "Closed_Fist" },
  { from: 10, to: 13, shows: "Open_Palm" },
] as const;
const periodAt = (t: number) => {
  const s = t % LoopSeconds;
  return Periods.find((p) => s >= p.from && s < p.to)!;
};

declare global {
  interface Window {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    __import(path: string): Promise<any>;
  }
}

/** The JPEG pictures of an MJPEG file, in order. */
function mjpegFrames(path: string): Buffer[] {
  const data = readFileSync(path);
  const frames: Buffer[] = [];
  let start = data.indexOf(Buffer.from([0xff, 0xd8, 0xff]));
  while (start >= 0) {
    const next = data.indexOf(Buffer.from([0xff, 0xd8, 0xff]), start + 3);
    frames.push(data.subarray(start, next < 0 ? data.length : next));
    start = next;
  }
  return frames;
}

/** Serves tests/data photos to the page under /__testdata/. */
async function openHarness(browser: LaunchedBrowser, server: DevServer): Promise<Page> {
  const page = await browser.context.newPage();
  await page.route("**/__testdata/**", (route) =>
    route.fulfill({ body: readFileSync(testdata("photos/" + decodeURIComponent(route.request().url().split("/__testdata/")[1]))) }),
  );
  await page.goto(server.url + "/harness.html");
  // Installed as script text so the test runner never rewrites the page's dynamic imports.
  await page.evaluate("window.__import = (p) => import(p)");
  return page;
}

describe("sensing in Chromium", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  let page: Page;
  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchChromium({ fakeVideo: testdata("video/gestures_sequence.mjpeg") });
    page = await openHarness(browser, server);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("chooses the CPU delegate where WebGL runs on a software rasteriser", async () => {
    const { renderer, delegate } = await page.evaluate(async () => {
      const m = await window.__import("/sensing/visionRuntime.ts");
      return { renderer: m.webglRenderer(), delegate: m.chooseDelegate() };
    });
    expect(renderer).toMatch(/SwiftShader/i);
    expect(delegate).toBe("CPU");
  });

  it("recognises the photos' gestures and reports nothing without a hand", async () => {
    const results = await page.evaluate(async () => {
      const { pickGesture } = await window.__import("/sensing/gestureTracker.ts");
      const { createGestureRecognizer } = await window.__import("/sensing/visionTasks.ts");
      const { chooseDelegate } = await window.__import("/sensing/visionRuntime.ts");
      const out: Record<string, { name: string | null; score: number; hands: number }> = {};
      for (const photo of ["hand_thumb_up.jpg", "clip_t1.4_fist.jpg", "clip_t0.2_no_hand.jpg"]) {
        const img = new Image();
        img.src = "/__testdata/" + photo;
        await img.decode();
        // A fresh recogniser per photo: in video mode a recogniser tracks the hand from the previous frame.
        const recognizer = await createGestureRecognizer(chooseDelegate());
        const result = recognizer.recognizeForVideo(img, performance.now());
        recognizer.close();
        out[photo] = { ...pickGesture(result, null), hands: result.landmarks.length };
      }
      return out;
    });
    expect(results["hand_thumb_up.jpg"].name).toBe("Thumb_Up");
    expect(results["hand_thumb_up.jpg"].score).toBeCloseTo(0.81, 1);
    expect(results["hand_thumb_up.jpg"].hands).toBe(1);
    expect(results["clip_t1.4_fist.jpg"].name).toBe("Closed_Fist");
    expect(results["clip_t0.2_no_hand.jpg"]).toEqual({ name: null, score: 0, hands: 0 });
  });

  it("matches a pose recorded from a real fist, on the same hand and on its mirror image", async () => {
    const r = await page.evaluate(async () => {
      const { pickGesture } = await window.__import("/sensing/gestureTracker.ts");
      const { createGestureRecognizer } = await window.__import("/sensing/visionTasks.ts");
      const { normaliseHand, matchCustomGesture } = await window.__import("/sensing/gestureMatcher.ts");
      const { chooseDelegate } = await window.__import("/sensing/visionRuntime.ts");
      const img = new Image();
      img.src = "/__testdata/clip_t1.4_fist.jpg";
      await img.decode();
      const flipped = document.createElement("canvas");
      flipped.width = img.naturalWidth;
      flipped.height = img.naturalHeight;
      const g = flipped.getContext("2d")!;
      g.translate(flipped.width, 0);
      g.scale(-1, 1);
      g.drawImage(img, 0, 0);
      const recognise = async (source: CanvasImageSource) => {
        const recognizer = await createGestureRecognizer(chooseDelegate());
        const result = recognizer.recognizeForVideo(source, performance.now());
        recognizer.close();
        return result;
      };
      const straight = await recognise(img);
      const mirrored = await recognise(flipped);
      const gestures = [
        { id: "other", name: "Other", samples: [new Array(42).fill(0).map((_, i) => (i % 2 ? -0.5 : 0.1))] },
        { id: "fist", name: "My fist", samples: [normaliseHand(straight.landmarks[0])] },
      ];
      return {
        builtin: pickGesture(straight, null),
        same: matchCustomGesture(straight.landmarks, gestures),
        mirroredBuiltin: pickGesture(mirrored, null),
        mirror: matchCustomGesture(mirrored.landmarks, gestures),
        withCustom: pickGesture(straight, matchCustomGesture(straight.landmarks, gestures)),
      };
    });
    expect(r.builtin.name).toBe("Closed_Fist");
    expect(r.same).toEqual({ name: "custom:fist", score: 1 });
    expect(r.withCustom).toEqual({ name: "custom:fist", score: 1 });
    expect(r.mirror.name).toBe("custom:fist");
    expect(r.mirror.score).toBeGreaterThan(0.8);
    // Why frames are never mirrored before recognition: the built-in classifier does not see the mirrored fist.
    expect(r.mirroredBuiltin.name).not.toBe("Closed_Fist");
  });

  it("reads the smile on business-person.png as the larger smile blendshape", async () => {
    const r = await page.evaluate(async () => {
      const { createFaceLandmarker } = await window.__import("/sensing/visionTasks.ts");
      const { faceScoresFrom } = await window.__import("/sensing/faceScores.ts");
      const { chooseDelegate } = await window.__import("/sensing/visionRuntime.ts");
      const img = new Image();
      img.src = "/__testdata/business-person.png";
      await img.decode();
      const landmarker = await createFaceLandmarker(chooseDelegate());
      const result = landmarker.detectForVideo(img, performance.now());
      landmarker.close();
      const categories: { categoryName: string; score: number }[] = result.faceBlendshapes[0]?.categories ?? [];
      const raw = (n: string) => categories.find((c) => c.categoryName === n)?.score ?? -1;
      return {
        scores: faceScoresFrom(categories),
        left: raw("mouthSmileLeft"),
        right: raw("mouthSmileRight"),
        points: result.faceLandmarks[0]?.length ?? 0,
      };
    });
    expect(r.points).toBe(478);
    expect(r.scores.smile).toBeCloseTo(0.65, 1);
    expect(r.scores.smile).toBe(Math.max(r.left, r.right));
    for (const v of Object.values(r.scores)) expect(v).toBeGreaterThanOrEqual(0);
  });

  it("reads the same smile through the face tracker's worker, with point 1 at the frame's own time stamp", async () => {
    const r = await page.evaluate(async () => {
      const { FaceTracker } = await window.__import("/sensing/faceTracker.ts");
      const img = new Image();
      img.src = "/__testdata/business-person.png";
      await img.decode();
      // The photo as a camera would give it: a video playing a canvas stream.
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d")!;
      const video = document.createElement("video");
      video.muted = true;
      video.srcObject = canvas.captureStream(30);
      const repaint = setInterval(() => g.drawImage(img, 0, 0), 30);
      await video.play();
      const tracker = new FaceTracker();
      const scores: { smile: number }[] = [];
      const points: [number, number, number][] = [];
      await tracker.start(
        video,
        (s: { smile: number }) => scores.push(s),
        (x: number, y: number, t: number) => points.push([x, y, t]),
      );
      await new Promise<void>((done) => {
        const check = () => (scores.length >= 3 ? done() : setTimeout(check, 100));
        check();
      });
      tracker.stop();
      clearInterval(repaint);
      return { scores, points, now: performance.now() };
    });
    expect(r.scores[0].smile).toBeCloseTo(0.65, 1);
    expect(r.points.length).toBeGreaterThanOrEqual(3);
    const times = r.points.map((p) => p[2]);
    for (let i = 1; i < times.length; i++) expect(times[i]).toBeGreaterThan(times[i - 1]);
    expect(times.at(-1)).toBeLessThan(r.now);
    for (const [x, y] of r.points) {
      expect(x).toBeGreaterThan(0);
      expect(x).toBeLessThan(1);
      expect(y).toBeGreaterThan(0);
      expect(y).toBeLessThan(1);
    }
  });

  it("opens the fake camera with the system defaults when the named camera is missing", async () => {
    const r = await page.evaluate(async () => {
      const { openCamera } = await window.__import("/sensing/capture.ts");
      const stream: MediaStream = await openCamera({ cameraId: "no-such-camera", micId: "no-such-mic" });
      const kinds = stream.getTracks().map((t) => t.kind).sort();
      stream.getTracks().forEach((t) => t.stop());
      return kinds;
    });
    expect(r).toEqual(["audio", "video"]);
  });
});

// A browser of its own: the fake camera plays its file from the first frame only at the first capture.
describe("the road from the camera to the trigger engine", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  let page: Page;
  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchChromium({ fakeVideo: testdata("video/gestures_sequence.mjpeg") });
    page = await openHarness(browser, server);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("fires a Thumb_Up key once per thumbs-up period and a Closed_Fist key in the fist period, from the fake camera", async () => {
    // The fake camera falls behind real time on a busy machine, so each processed frame is placed in the file by
    // its picture: the nearest of every third file frame, compared as 16x12 thumbnails.
    const file = mjpegFrames(testdata("video/gestures_sequence.mjpeg"));
    expect(file.length).toBe(30 * LoopSeconds);
    const step = 3;
    await page.route("**/__mjpeg/**", (route) =>
      route.fulfill({ body: file[Number(route.request().url().split("/__mjpeg/")[1])], contentType: "image/jpeg" }),
    );
    const references = Array.from({ length: file.length / step }, (_, i) => i * step);
    const run = await page.evaluate(
      async ({ loops, references }) => {
        const { GestureTracker } = await window.__import("/sensing/gestureTracker.ts");
        const { openCamera } = await window.__import("/sensing/capture.ts");
        const { TriggerEngine } = await window.__import("/engine/triggerEngine.ts");
        const thumb = document.createElement("canvas");
        thumb.width = 16;
        thumb.height = 12;
        const g = thumb.getContext("2d", { willReadFrequently: true })!;
        const print = (source: CanvasImageSource) => {
          g.drawImage(source, 0, 0, 16, 12);
          return Array.from(g.getImageData(0, 0, 16, 12).data);
        };
        const refs: { frame: number; px: number[] }[] = [];
        for (const frame of references) {
          const bitmap = await createImageBitmap(await (await fetch("/__mjpeg/" + frame)).blob());
          refs.push({ frame, px: print(bitmap) });
        }
        const locate = (px: number[]) => {
          let best = { frame: -1, d: Infinity };
          for (const r of refs) {
            let d = 0;
            for (let i = 0; i < px.length; i++) d += (px[i] - r.px[i]) ** 2;
            if (d < best.d) best = { frame: r.frame, d };
          }
          return best;
        };

        const engine = new TriggerEngine();
        const key = (id: string, gesture: string) => ({
          id,
          name: id,
          enabled: true,
          trigger: { kind: "gesture", gesture, minConfidence: 0.6, holdFrames: 5 },
          actions: [],
          cooldownMs: 2000,
        });
        engine.bindings = [key("thumb", "Thumb_Up"), key("fist", "Closed_Fist")];
        const video = document.createElement("video");
        video.muted = true;
        video.playsInline = true;
        const frames: { t: number; frame: number; name: string | null; hands: number; fired: string[] }[] = [];
        let fired: string[] = [];
        engine.onFire = (b: { id: string }) => fired.push(b.id);
        const tracker = new GestureTracker();
        // The file's periods start at frames 0, 60, 150, 210 and 300; eleven changes hold two whole loops.
        const period = (frame: number) => [60, 150, 210, 300, Infinity].findIndex((end) => frame < end);
        let changes = 0;
        await tracker.start(video, (r: { name: string | null; score: number; landmarks: unknown[] }) => {
          fired = [];
          engine.gestureFrame(r.name, r.score);
          const at = locate(print(video));
          const previous = frames[frames.length - 1];
          if (previous && period(at.frame) !== period(previous.frame)) changes++;
          frames.push({ t: video.currentTime, frame: at.frame, name: r.name, hands: r.landmarks.length, fired });
        });
        video.srcObject = await openCamera();
        await video.play();
        await new Promise<void>((done) => {
          const check = () => (changes >= loops * 5 + 1 ? done() : setTimeout(check, 200));
          check();
        });
        tracker.stop();
        (video.srcObject as MediaStream).getTracks().forEach((t) => t.stop());
        return frames;
      },
      { loops: 2, references },
    );

    // Periods as the camera showed them: a new instance starts whenever the file's period changes. The picture
    // read beside a result can already be the next camera frame, so at a cut a result may still belong to the
    // period before: a frame counts for its own period and the one of the frame before it.
    const shown = run.map((f, i) => ({
      ...f,
      shows: periodAt(f.frame / 30).shows,
      before: periodAt(run[Math.max(0, i - 1)].frame / 30).shows,
    }));
    const instances: { shows: string; first: number; last: number }[] = [];
    shown.forEach((f, i) => {
      const last = instances[instances.length - 1];
      if (last && last.shows === f.shows) last.last = i;
      else instances.push({ shows: f.shows, first: i, last: i });
    });
    // Only periods seen from their start to their end count; the first and last may be cut.
    const whole = instances.slice(1, -1);
    const fires = (i: (typeof instances)[number], id: string) =>
      shown.slice(i.first, i.last + 2).filter((f) => f.fired.includes(id)).length;
    const thumbs = whole.filter((i) => i.shows === "Thumb_Up");
    const fists = whole.filter((i) => i.shows === "Closed_Fist");
    expect(thumbs.length).toBeGreaterThanOrEqual(2);
    expect(fists.length).toBeGreaterThanOrEqual(2);
    expect(thumbs.map((i) => fires(i, "thumb"))).toEqual(thumbs.map(() => 1));
    for (const i of fists) expect(fires(i, "fist")).toBeGreaterThanOrEqual(1);
    // Nothing fires outside the period of the key's gesture, so nothing in the no-hand periods.
    const wanted = (id: string) => (id === "thumb" ? "Thumb_Up" : "Closed_Fist");
    const misfires = shown.filter((f) => f.fired.some((id) => f.shows !== wanted(id) && f.before !== wanted(id)));
    expect(misfires).toEqual([]);
    // Inside the no-hand stretches every processed frame reports no gesture and no hands.
    const quiet = shown.filter((f) => f.shows === "none" && f.before === "none");
    expect(quiet.length).toBeGreaterThan(10);
    expect(quiet.filter((f) => f.name !== null || f.hands !== 0)).toEqual([]);
  }, 300_000);
});

describe("capture failures in Chromium", () => {
  let server: DevServer;
  beforeAll(async () => {
    server = await startDevServer();
  });
  afterAll(async () => {
    await server?.close();
  });

  it.each([
    // Camera access granted to the page beforehand (as a user who allowed it once), but the machine has no
    // camera or microphone.
    ["no devices", "No camera or microphone was found", [] as string[]],
    // Fake devices exist, but nobody answers the permission prompt.
    ["access refused", "Camera and microphone access was denied", ["--use-fake-device-for-media-stream", "--deny-permission-prompts"]],
  ])("%s reads as %s, also after the retry without device ids", async (_label, title, args) => {
    const browser = await launchChromium({ args });
    try {
      if (args.length === 0) await browser.context.grantPermissions(["camera", "microphone"], { origin: server.url });
      const page = await openHarness(browser, server);
      const r = await page.evaluate(async () => {
        const { openCamera, describeCaptureError } = await window.__import("/sensing/capture.ts");
        const outcome = async (prefs: object) => {
          try {
            await openCamera(prefs);
            return null;
          } catch (error) {
            return describeCaptureError(error);
          }
        };
        return [await outcome({}), await outcome({ cameraId: "gone" })];
      });
      const hint = title.startsWith("No camera")
        ? "Connect a camera/mic (or pick a different one in Settings), then retry. Key-press presets keep working in the meantime."
        : "Click the camera icon in your browser's address bar to allow access, then retry. Key-press presets keep working in the meantime.";
      expect(r).toEqual([{ title, hint }, { title, hint }]);
    } finally {
      await browser.close();
    }
  });
});

// The real host with its own page: the trackers run in their workers beside the stage.
const HostDisplay = process.env.ZENTU_SENSING_DISPLAY ?? ":43";
const haveHost = existsSync(hostExe("zentu")) && existsSync(hostExe("x11-close"));
describe.skipIf(!haveHost)("the custom gesture recorder in the host", () => {
  let xvfb: ChildProcess | null = null;
  let home = "";
  let host: RunningHost | null = null;
  beforeAll(async () => {
    xvfb = await ensureXvfb(HostDisplay);
    home = mkdtempSync(join(tmpdir(), "zentu-sensing-"));
    mkdirSync(join(appDataDir(home), "assets"), { recursive: true });
  });
  afterAll(async () => {
    if (host) await host.close();
    xvfb?.kill();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("captures a pose on the first try during the clip's fist", async () => {
    host = await startHost({ display: HostDisplay, home, fakeVideo: testdata("video/gestures_sequence.mjpeg") });
    const page = host.page;
    await page.locator("aside.library").getByRole("tab", { name: "Triggers" }).click();
    await page.getByRole("button", { name: "New gesture" }).click();
    const recorder = page.getByRole("dialog", { name: "New custom gesture" });
    await recorder.getByPlaceholder("e.g. Finger guns").fill("Fist");
    // The clip: no hand 0-2 s, thumbs up 2-5 s, no hand 5-7 s, fist 7-10 s, palm 10-13 s. The dialog's
    // "Hand detected" marks the hand runs: after the long one (fist and palm, 6 s) the next is the thumbs up.
    // The press goes in during the thumbs up so that the 1.5 s of sampling after the 3 s countdown fall in
    // the middle of the fist, at the pace the camera plays the clip (measured from the long run).
    const pressed = await page.evaluate(
      () =>
        new Promise<{ pace: number; at: number }>((resolve, reject) => {
          const present = () => (document.querySelector(".gesture-stage")?.textContent ?? "").startsWith("Hand detected");
          let runStart: number | null = null;
          let pace: number | null = null;
          let thumbStart: number | null = null;
          let afterLongRun = false;
          const begun = performance.now();
          const watch = setInterval(() => {
            const now = performance.now();
            if (now - begun > 180_000) {
              clearInterval(watch);
              reject(new Error("the hand runs of the clip were never seen"));
            }
            const hand = present();
            if (hand && runStart === null) {
              runStart = now;
              thumbStart = afterLongRun ? now : null;
            }
            if (!hand && runStart !== null) {
              const length = now - runStart;
              runStart = null;
              thumbStart = null;
              afterLongRun = length > 4500;
              if (afterLongRun) pace = length / 6000;
            }
            if (thumbStart !== null && pace !== null && now - thumbStart >= (6.5 * pace - 3.75) * 1000) {
              clearInterval(watch);
              const button = [...document.querySelectorAll<HTMLButtonElement>(".gesture-recorder button.primary")].find(
                (b) => b.textContent === "Capture pose (3s timer)",
              );
              if (!button || button.disabled) reject(new Error("the capture button was not ready during the thumbs up"));
              button?.click();
              resolve({ pace, at: now - thumbStart });
            }
          }, 20);
        }),
    );
    const outcome = recorder.locator(".gesture-ok, .gesture-error");
    await outcome.waitFor({ timeout: 20_000 });
    expect(await outcome.textContent(), `pressed ${Math.round(pressed.at)} ms into the thumbs up, clip pace ${pressed.pace.toFixed(2)}`).toBe(
      "Pose captured. Save it, or retake if it doesn't look right.",
    );
    await recorder.getByRole("button", { name: "Save gesture" }).click();
    await recorder.waitFor({ state: "detached" });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zentu.customGestures") ?? "[]"));
    expect(stored.map((g: { name: string; samples: number[][] }) => [g.name, g.samples.length, g.samples[0].length])).toEqual([["Fist", 1, 42]]);
  }, 300_000);
});
