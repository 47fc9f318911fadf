// Per-frame inference time of the gesture and face models on both delegates, and the custom matcher's cost.
//   node bench/vision.bench.mjs                 Debian's Chromium, headless (software GL: SwiftShader)
//   node bench/vision.bench.mjs --engine=qt     the host's engine (Qt WebEngine 6.4, Chromium 102) in a bare
//                                               window under a private Xvfb, with --ignore-gpu-blocklist
//                                               (add --no-gpu-flag to leave WebGL blocklisted)
//   node bench/vision.bench.mjs --engine=host   the real host (build/zentu or $ZENTU_BUILD_DIR/zentu) under a
//                                               private Xvfb; the vision modules are bundled and put into its page
//                                               (add --gpu-flag to pass --ignore-gpu-blocklist through Qt)
//   --frames=N changes the 100 frames per figure.
// The page side runs against a Vite dev server over app/, so the page's own modules are measured.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createServer as createNetServer } from "node:net";
import { chromium } from "playwright-core";
import { build, createServer } from "vite";
import { buildBareView } from "./bare_view.mjs";
import { hostEnvironment } from "./hostEnvironment.mjs";

const repoRoot = resolve(import.meta.dirname, "..");
const testdata = (name) => resolve(repoRoot, "tests", "data", name);
const arg = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split("=")[1];
const frames = Number(arg("frames") ?? 100);
const engine = arg("engine") ?? "chromium";
const camera = testdata("video/gestures_sequence.mjpeg");
// Devices only: the host and the bare window answer the camera prompt themselves.
const cameraFlags = ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${camera}`];

const freePort = () =>
  new Promise((done) => {
    const s = createNetServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Debian's Chromium, headless. */
async function openChromium(url) {
  const profile = mkdtempSync(join(tmpdir(), "zentu-bench-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZENTU_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--autoplay-policy=no-user-gesture-required", ...cameraFlags],
    // The browser's own camera prompt, answered by the driver.
    permissions: ["camera", "microphone"],
  });
  const page = await context.newPage();
  await routeTestdata(page);
  await page.goto(url);
  return { page, close: async () => (await context.close(), rmSync(profile, { recursive: true, force: true })) };
}

/** The host's engine: a bare Qt WebEngine window, built on first use, under a private Xvfb. */
async function openQt(url) {
  const work = mkdtempSync(join(tmpdir(), "zentu-bench-qt-"));
  const exe = buildBareView(work);
  let display = 90;
  while (existsSync(`/tmp/.X11-unix/X${display}`)) display++;
  const xvfb = spawn("Xvfb", [`:${display}`, "-screen", "0", "1280x800x24"], { stdio: "ignore" });
  await sleep(800);
  const port = await freePort();
  const chromiumFlags = [...cameraFlags, "--autoplay-policy=no-user-gesture-required"];
  if (!process.argv.includes("--no-gpu-flag")) chromiumFlags.push("--ignore-gpu-blocklist");
  const view = spawn(exe, [], {
    env: {
      ...process.env,
      DISPLAY: `:${display}`,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: chromiumFlags.join(" "),
      BENCH_URL: url,
    },
    stdio: "ignore",
  });
  let browser;
  for (let i = 0; i < 60 && !browser; i++) {
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
    if (!browser) await sleep(500);
  }
  if (!browser) throw new Error("the Qt view did not open its DevTools port");
  let page;
  for (let i = 0; i < 60 && !page; i++) {
    page = browser.contexts()[0]?.pages().find((p) => p.url().startsWith(url));
    if (!page) await sleep(250);
  }
  await routeTestdata(page);
  await page.reload();
  return {
    page,
    close: async () => {
      await browser.close().catch(() => undefined);
      view.kill();
      xvfb.kill();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

/** The real host, its own page, and the page's vision modules bundled into one script. */
async function openHost() {
  const exe = resolve(repoRoot, process.env.ZENTU_BUILD_DIR ?? "build", "zentu");
  if (!existsSync(exe)) throw new Error(`${exe} is missing: build the host first`);
  const home = mkdtempSync(join(tmpdir(), "zentu-bench-host-"));
  let display = 90;
  while (existsSync(`/tmp/.X11-unix/X${display}`)) display++;
  const xvfb = spawn("Xvfb", [`:${display}`, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
  await sleep(800);
  const port = await freePort();
  // Devices only: the host answers the engine's permission request itself, as it does for a user.
  const chromiumFlags = [...cameraFlags];
  if (process.argv.includes("--gpu-flag")) chromiumFlags.push("--ignore-gpu-blocklist");
  const host = spawn(exe, [], {
    env: hostEnvironment({ display: `:${display}`, home, port, flags: chromiumFlags }),
    stdio: "ignore",
  });
  let browser;
  for (let i = 0; i < 60 && !browser; i++) {
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
    if (!browser) await sleep(500);
  }
  if (!browser) throw new Error("the host did not open its DevTools port");
  let page;
  for (let i = 0; i < 60 && !page; i++) {
    page = browser.contexts()[0]?.pages()[0];
    if (!page) await sleep(250);
  }
  await page.waitForLoadState("load");
  const out = await build({
    configFile: false,
    logLevel: "error",
    build: {
      write: false,
      target: "chrome102",
      minify: false,
      lib: { entry: resolve(import.meta.dirname, "vision.bench.entry.ts"), formats: ["iife"], name: "ZentuVision" },
    },
  });
  await page.addScriptTag({ content: (Array.isArray(out) ? out[0] : out).output[0].code });
  const photo = readFileSync(testdata("photos/business-person.png")).toString("base64");
  await page.evaluate((data) => {
    window.__import = async () => window.ZentuVision;
    window.__photo = "data:image/png;base64," + data;
  }, photo);
  return {
    page,
    close: async () => {
      await browser.close().catch(() => undefined);
      host.kill("SIGKILL");
      xvfb.kill();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

async function routeTestdata(page) {
  await page.route("**/__testdata/**", (route) =>
    route.fulfill({ body: readFileSync(testdata("photos/" + route.request().url().split("/__testdata/")[1])) }),
  );
}

// Runs in the page: the page's own recogniser and landmarker factories on the chosen delegate.
async function measureDelegate({ delegate, frames }) {
  const { createGestureRecognizer, createFaceLandmarker } = await window.__import("/sensing/visionTasks.ts");
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return { median: s[Math.floor(s.length / 2)], p90: s[Math.floor(s.length * 0.9)], n: s.length };
  };
  const video = document.createElement("video");
  video.muted = true;
  video.srcObject = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 } });
  await video.play();
  const nextFrame = () => new Promise((done) => video.requestVideoFrameCallback(() => done()));
  const out = {};
  try {
    const gesture = await createGestureRecognizer(delegate);
    const times = [];
    for (let i = 0; i < frames + 5; i++) {
      await nextFrame();
      const t0 = performance.now();
      gesture.recognizeForVideo(video, t0);
      if (i >= 5) times.push(performance.now() - t0);
    }
    gesture.close();
    out.gesture = stats(times);
  } catch (e) {
    out.gesture = { error: String(e?.message ?? e).split("\n")[0].slice(0, 120) };
  }
  try {
    const img = new Image();
    img.src = window.__photo ?? "/__testdata/business-person.png";
    await img.decode();
    const face = await createFaceLandmarker(delegate);
    const times = [];
    let ts = performance.now();
    for (let i = 0; i < frames + 5; i++) {
      ts = Math.max(ts + 1, performance.now());
      const t0 = performance.now();
      face.detectForVideo(img, ts);
      if (i >= 5) times.push(performance.now() - t0);
    }
    face.close();
    out.face = stats(times);
  } catch (e) {
    out.face = { error: String(e?.message ?? e).split("\n")[0].slice(0, 120) };
  }
  for (const t of video.srcObject.getTracks()) t.stop();
  return out;
}

async function measureMatcher() {
  const { matchCustomGesture } = await window.__import("/sensing/gestureMatcher.ts");
  const hand = (seed) =>
    Array.from({ length: 21 }, (_, i) => ({ x: 0.5 + 0.1 * Math.sin(seed + i), y: 0.5 + 0.1 * Math.cos(seed * 2 + i) }));
  const vec = (seed) => hand(seed).flatMap((p) => [p.x - 0.5, p.y - 0.5]);
  const gestures = Array.from({ length: 20 }, (_, i) => ({ id: `g${i}`, name: `g${i}`, samples: [vec(i + 1)] }));
  const hands = [hand(0.3), hand(0.7)];
  const runs = 20000;
  for (let i = 0; i < 2000; i++) matchCustomGesture(hands, gestures);
  const t0 = performance.now();
  for (let i = 0; i < runs; i++) matchCustomGesture(hands, gestures);
  return ((performance.now() - t0) / runs) * 1000;
}

const server = await createServer({
  configFile: resolve(repoRoot, "vite.config.ts"),
  server: { port: 0, host: "127.0.0.1", hmr: false },
  logLevel: "error",
});
await server.listen();
const url = `http://127.0.0.1:${server.httpServer.address().port}/harness.html`;
const target = engine === "qt" ? await openQt(url) : engine === "host" ? await openHost() : await openChromium(url);
try {
  const { page } = target;
  if (engine !== "host") await page.evaluate("window.__import = (p) => import(p)");
  const info = await page.evaluate(async () => {
    const { webglRenderer, chooseDelegate } = await window.__import("/sensing/visionRuntime.ts");
    return { ua: navigator.userAgent, renderer: webglRenderer(), chosen: chooseDelegate() };
  });
  const load = (await import("node:os")).loadavg()[0].toFixed(1);
  console.log(`${info.ua}\nWebGL renderer: ${info.renderer ?? "none"}; delegate the page chooses: ${info.chosen}; load average ${load}\n`);
  console.log(`| model | delegate | input | median ms/frame | p90 ms | frames |`);
  console.log(`|---|---|---|---:|---:|---:|`);
  const row = (model, delegate, input, s) =>
    console.log(
      s.error
        ? `| ${model} | ${delegate} | ${input} | fails: ${s.error} | | |`
        : `| ${model} | ${delegate} | ${input} | ${s.median.toFixed(1)} | ${s.p90.toFixed(1)} | ${s.n} |`,
    );
  for (const delegate of ["CPU", "GPU"]) {
    const r = await page.evaluate(measureDelegate, { delegate, frames });
    row("gesture", delegate, "fake camera 640x480", r.gesture);
    row("face", delegate, "business-person.png", r.face);
  }
  const us = await page.evaluate(measureMatcher);
  console.log(`\ncustom matcher, 2 hands x 20 poses (1 sample each): ${us.toFixed(1)} µs per frame`);
} finally {
  await target.close();
  await server.close();
}
