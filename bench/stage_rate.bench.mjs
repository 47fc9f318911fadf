// How the stage keeps up with the camera in the real host on a user's road: default settings (the replay buffer
// on), a 1280x720 30 fps fake camera, a gesture key and a face key on the deck (so both trackers run), against a
// bare engine window (Qt WebEngine 6.4, the host's engine) painting the same camera onto a 1280x720 canvas.
//   node bench/stage_rate.bench.mjs [--seconds=10] [--build=build] [--base-build=DIR] [--only=host|bare]
//                                   [--camera=720p|480p] [--no-replay] [--without-vision] [--cores=0,1] [--threads] [--labels]
//                                   [--host-switches=--a,--b=1]   extra engine switches for the host (to try settings)
//                                   [--host-env=NAME=VALUE,...]    extra environment for the host (the same)
//                                   [--gl=DIR]                     both sides on the GL libraries in DIR (DIR/dri the drivers)
// --base-build adds a run of another build of the host (the code before a change), --no-replay switches the
// replay buffer off in the settings, --without-vision adds a run of the host whose vision workers are refused
// (the host's own cost against the trackers'), --cores pins both sides to those cores (taskset), --threads
// prints each side's busiest threads over the measured time (which process, which thread, share of a core),
// --gl runs both sides on another build of the system's GL (a Mesa unpacked into DIR), --labels what the trackers saw (each top gesture's count and mean score, the face's mean scores).
// Prints, for each side: stage paints per second; distinct camera frames the stage drew a second against the
// frames the camera handed the video; the 95th percentile gap between two shown camera frames; the share of
// the main thread in long tasks (> 50 ms); gesture and face results a second; the video frames a second the
// stage encoder coded (what a replay clip and a recording made meanwhile hold); CPU of all the side's
// processes, also per shown camera frame; then the ratios. The sides run one after the other, each under its
// own Xvfb; compare within a run: the machine may be loaded.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { buildBareView, freePort, hostOwnSwitches, processKind, startXvfb } from "./bare_view.mjs";
import { cameraFile, cameraFlags } from "./fakeCamera.mjs";
import { hostEnvironment, parseHostEnv } from "./hostEnvironment.mjs";
import { busiestThreads, loadNow, threadCpu, treeCpu } from "./processCpu.mjs";

const repoRoot = resolve(import.meta.dirname, "..");
const arg = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const seconds = Number(arg("seconds") ?? 10);
const buildDir = resolve(repoRoot, arg("build") ?? process.env.ZENTU_BUILD_DIR ?? "build");
const baseBuild = arg("base-build") ? resolve(repoRoot, arg("base-build")) : null;
const only = arg("only");
const replay = !process.argv.includes("--no-replay");
const cameraName = arg("camera") ?? "720p";
const cores = arg("cores");
const showThreads = process.argv.includes("--threads");
const deviceFlags = cameraFlags(cameraFile(cameraName));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts a program, pinned to --cores when given (taskset runs it in its own process). */
const launch = (exe, args, options) => (cores ? spawn("taskset", ["-c", cores, exe, ...args], options) : spawn(exe, args, options));

async function connect(port, match) {
  let browser;
  for (let i = 0; i < 120 && !browser; i++) {
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
    if (!browser) await sleep(500);
  }
  if (!browser) throw new Error("no DevTools endpoint");
  let page;
  for (let i = 0; i < 120 && !page; i++) {
    page = browser.contexts()[0]?.pages().find((p) => match(p.url()));
    if (!page) await sleep(250);
  }
  if (!page) throw new Error("no page");
  return { browser, page };
}

// Installed before the page's own code. Counts stage paints (a 1280x720 canvas drawing a video) and, among
// them, those that drew a camera frame not drawn before (the video's current time moved); the frames the
// camera handed the stage's video (requestVideoFrameCallback's presented frames); long tasks; the vision
// workers' result messages by worker name; the video chunks the stage encoder put out.
const probe = `(() => {
  const m = (window.__stageRate = { paints: [], shown: [], long: [], results: {}, encoded: [], labels: [], presented: 0, video: null });
  let lastPaint = -1;
  let lastTime = -1;
  const watch = (video) => {
    if (m.video === video || typeof video.requestVideoFrameCallback !== "function") return;
    m.video = video;
    const step = (_, meta) => {
      if (m.video !== video) return;
      m.presented = meta.presentedFrames;
      video.requestVideoFrameCallback(step);
    };
    video.requestVideoFrameCallback(step);
  };
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    if (source instanceof HTMLVideoElement && this.canvas.width === 1280 && this.canvas.height === 720) {
      const now = performance.now();
      if (now !== lastPaint) m.paints.push(now);
      lastPaint = now;
      watch(source);
      if (source.currentTime !== lastTime) m.shown.push(now);
      lastTime = source.currentTime;
    }
    return draw.call(this, source, ...rest);
  };
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) m.long.push([e.startTime, e.duration]); })
      .observe({ entryTypes: ["longtask"] });
  } catch (e) {}
  const NativeWorker = window.Worker;
  window.Worker = function (url, options) {
    if (window.__stageRateNoVision && options && /^zentu-/.test(options.name || "")) throw new Error("vision left out");
    const worker = new NativeWorker(url, options);
    const name = (options && options.name) || "worker";
    worker.addEventListener("message", (event) => {
      if (!event.data || event.data.type !== "result") return;
      (m.results[name] = m.results[name] || []).push(performance.now());
      const out = event.data.output;
      // What the trackers saw: each hand's top gesture, the face's scores.
      for (const hand of out.gestures || []) if (hand[0]) m.labels.push([hand[0].categoryName, hand[0].score]);
      if (out.scores) for (const [k, v] of Object.entries(out.scores)) m.labels.push(["face " + k, v]);
    });
    return worker;
  };
  window.Worker.prototype = NativeWorker.prototype;
  const NativeEncoder = window.VideoEncoder;
  if (typeof NativeEncoder === "function") {
    window.VideoEncoder = function (init) {
      return new NativeEncoder({ ...init, output: (chunk, meta) => { m.encoded.push(performance.now()); init.output(chunk, meta); } });
    };
    window.VideoEncoder.prototype = NativeEncoder.prototype;
    window.VideoEncoder.isConfigSupported = NativeEncoder.isConfigSupported.bind(NativeEncoder);
  }
})();`;

/** Reads the counters, and the CPU of the side's processes, over the next `seconds`. */
async function measure(page, pid) {
  await page.evaluate(() => {
    const m = window.__stageRate;
    for (const list of [m.paints, m.shown, m.long, m.encoded, m.labels, ...Object.values(m.results)]) list.length = 0;
    m.from = performance.now();
    m.presentedFrom = m.presented;
  });
  const cpuFrom = treeCpu(pid);
  const threadsFrom = showThreads ? threadCpu(pid, processKind) : null;
  const wallFrom = Date.now();
  await sleep(seconds * 1000);
  const figures = await page.evaluate(() => {
    const m = window.__stageRate;
    const to = performance.now();
    const span = (to - m.from) / 1000;
    const p95 = (times) => {
      const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
      return gaps.length ? gaps[Math.floor(gaps.length * 0.95)] : NaN;
    };
    const longMs = m.long.filter(([start]) => start >= m.from).reduce((sum, [, d]) => sum + d, 0);
    const results = {};
    for (const [name, times] of Object.entries(m.results)) results[name] = times.length / span;
    const labels = {};
    for (const [label, score] of m.labels) {
      const l = (labels[label] = labels[label] || { n: 0, sum: 0 });
      l.n++;
      l.sum += score;
    }
    return {
      labels,
      paints: m.paints.length / span,
      p95Gap: p95(m.paints),
      shown: m.shown.length / span,
      shownCount: m.shown.length,
      p95Shown: p95(m.shown),
      delivered: (m.presented - m.presentedFrom) / span,
      longShare: longMs / (to - m.from),
      encoded: m.encoded.length / span,
      results,
    };
  });
  const cpu = treeCpu(pid) - cpuFrom;
  const wall = (Date.now() - wallFrom) / 1000;
  if (threadsFrom) console.error(`busiest threads:\n${busiestThreads(threadsFrom, threadCpu(pid, processKind), wall).join("\n")}`);
  return { ...figures, cpuShare: cpu / wall, cpuPerShown: (1000 * cpu) / Math.max(1, figures.shownCount) };
}

/** The bare window: the host's engine showing a page that paints the camera each animation frame. */
async function runBare() {
  const work = mkdtempSync(join(tmpdir(), "zentu-stage-rate-"));
  const exe = buildBareView(work);
  const html = `<!doctype html><body style="margin:0;background:#000"><canvas width="1280" height="720" style="width:960px"></canvas><script>${probe}
    const canvas = document.querySelector("canvas"), ctx = canvas.getContext("2d"), video = document.createElement("video");
    video.muted = true; video.playsInline = true;
    // The host's own request (app/sensing/capture.ts), so both capture the camera alike.
    const asked = { video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } }, audio: true };
    navigator.mediaDevices.getUserMedia(asked).then((s) => { video.srcObject = s; return video.play(); });
    const paint = () => {
      ctx.fillStyle = "#000"; ctx.fillRect(0, 0, 1280, 720);
      if (video.videoWidth) {
        const s = Math.max(1280 / video.videoWidth, 720 / video.videoHeight);
        ctx.drawImage(video, (1280 - video.videoWidth * s) / 2, (720 - video.videoHeight * s) / 2, video.videoWidth * s, video.videoHeight * s);
      }
      requestAnimationFrame(paint);
    };
    requestAnimationFrame(paint);</script></body>`;
  const server = createServer((_, res) => res.writeHead(200, { "content-type": "text/html" }).end(html));
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const x = await startXvfb();
  const port = await freePort();
  // The bare window answers the camera prompt itself, as the host does: only the devices are faked.
  const view = launch(exe, [], {
    env: {
      ...process.env,
      ...glEnv,
      DISPLAY: x.display,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: [...deviceFlags, ...hostOwnSwitches].join(" "),
      BENCH_URL: url,
      // The host's window size, since compositing a window costs by its area.
      BENCH_SIZE: "1480x920",
    },
    stdio: "ignore",
  });
  try {
    const { browser, page } = await connect(port, (u) => u.startsWith(url));
    await waitPainting(page);
    const figures = await measure(page, view.pid);
    await browser.close().catch(() => undefined);
    return figures;
  } finally {
    view.kill();
    x.stop();
    server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

async function waitPainting(page) {
  for (let i = 0; i < 240; i++) {
    const n = await page.evaluate(() => window.__stageRate?.shown.length ?? 0).catch(() => 0);
    if (n > 30) return;
    await sleep(250);
  }
  throw new Error("the stage never painted the camera");
}

const hostSwitches = (arg("host-switches") ?? "").split(",").filter(Boolean);
const glDir = arg("gl");
// Both sides load the GL libraries from there: the dispatcher finds the vendor library on the library path,
// which finds its drivers in the drivers folder.
const glEnv = glDir ? { LD_LIBRARY_PATH: resolve(glDir), LIBGL_DRIVERS_PATH: join(resolve(glDir), "dri") } : {};
const hostEnv = { ...glEnv, ...parseHostEnv(arg("host-env")) };

/** The real host with a gesture key and a face key on its deck, so both trackers run. */
async function runHost({ vision = true, build = buildDir } = {}) {
  const exe = join(build, "zentu");
  if (!existsSync(exe)) throw new Error(`skipped: host not built (${exe})`);
  const home = mkdtempSync(join(tmpdir(), "zentu-stage-rate-host-"));
  const data = join(home, "data", "app.zentu.desktop");
  mkdirSync(join(data, "assets"), { recursive: true });
  const key = (id, trigger) => ({ id, name: id, enabled: true, trigger, actions: [], cooldownMs: 0, page: 0 });
  writeFileSync(
    join(data, "bindings.json"),
    JSON.stringify([
      { ...key("thumb", { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 }), slot: 0 },
      { ...key("smile", { kind: "face", expression: "smile", minScore: 0.99, holdFrames: 5 }), slot: 1 },
    ]),
  );
  const x = await startXvfb();
  const port = await freePort();
  const host = launch(exe, [], {
    // Only the devices are faked, as the host test launcher does: the host answers the camera prompt itself.
    env: { ...hostEnvironment({ display: x.display, home, port, flags: [...deviceFlags, ...hostSwitches] }), ...hostEnv },
    stdio: "ignore",
  });
  try {
    const { browser, page } = await connect(port, () => true);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Page.enable");
    if (!vision) await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: "window.__stageRateNoVision = true;" });
    await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: probe });
    // The replay buffer is on by default, as a user has it; --no-replay switches it off in the settings.
    if (!replay) await page.evaluate(() => localStorage.setItem("zentu.replayEnabled", "0"));
    await page.reload();
    await page.waitForSelector(".app > header", { timeout: 120_000 });
    await waitPainting(page);
    // Both models loaded and answering, and the replay buffer encoding.
    for (let i = 0; ; i++) {
      const m = await page.evaluate(() => ({ results: window.__stageRate.results, encoded: window.__stageRate.encoded.length }));
      const answering = !vision || ((m.results["zentu-gesture"]?.length ?? 0) > 10 && (m.results["zentu-face"]?.length ?? 0) > 10);
      if (answering && (!replay || m.encoded > 30)) break;
      if (i > 480) throw new Error("the trackers or the encoder never started: " + JSON.stringify(m));
      await sleep(250);
    }
    const figures = await measure(page, host.pid);
    await browser.close().catch(() => undefined);
    return figures;
  } finally {
    host.kill();
    x.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : "n/a");
const row = (name, f) =>
  `| ${name} | ${fmt(f.paints)} | ${fmt(f.shown)} | ${fmt(f.delivered)} | ${fmt(f.p95Shown)} | ${fmt(f.longShare * 100)} | ` +
  `${fmt(f.results?.["zentu-gesture"])} | ${fmt(f.results?.["zentu-face"])} | ${fmt(f.encoded)} | ${fmt(f.cpuShare * 100, 0)} | ${fmt(f.cpuPerShown, 0)} | ${f.load} |`;

const road = `${cameraName === "720p" ? "1280x720" : "640x480"} camera, replay buffer ${replay ? "on" : "off"}${cores ? `, pinned to cores ${cores}` : ""}${glDir ? `, GL from ${glDir}` : ""}`;
console.error(`stage rate, ${seconds} s each side, ${road} (${loadNow()})`);
const sides = [];
const side = async (name, run) => {
  const load = loadNow().replace("load average ", "");
  const figures = await run();
  console.error(name, JSON.stringify(figures));
  sides.push({ name, figures: { ...figures, load } });
  return figures;
};
const bare = only === "host" ? null : await side("bare engine window", runBare);
if (process.argv.includes("--without-vision")) await side("host, vision left out", () => runHost({ vision: false }));
const base = baseBuild && only !== "bare" ? await side(`host before (${baseBuild})`, () => runHost({ build: baseBuild })) : null;
const host = only === "bare" ? null : await side("host, both trackers", () => runHost());
console.log(`\nStage and camera, ${road}, ${seconds} s each side (the machine may be shared: load average at each side's start)\n`);
console.log(
  "| side | stage paints/s | camera frames shown/s | camera frames delivered/s | p95 gap between shown frames ms | long tasks % | " +
    "gesture results/s | face results/s | encoded frames/s | CPU % of a core | CPU ms per shown frame | load |",
);
console.log("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|");
for (const s of sides) console.log(row(s.name, s.figures));
console.log("");
if (process.argv.includes("--labels")) {
  // What the trackers saw over the measured time: how often each top gesture came, and its mean score; the
  // face's mean scores.
  for (const s of sides.filter((s) => s.name.startsWith("host"))) {
    const seen = Object.entries(s.figures.labels).sort((a, b) => b[1].n - a[1].n);
    console.log(`${s.name}: ${seen.map(([label, l]) => `${label} ${l.n}× mean ${(l.sum / l.n).toFixed(3)}`).join("; ")}`);
  }
  console.log("");
}
for (const s of sides.filter((s) => s.name.startsWith("host"))) {
  const f = s.figures;
  console.log(`${s.name}: camera frames shown ${fmt(f.shown)} of ${fmt(f.delivered)} delivered (${fmt((100 * f.shown) / f.delivered, 0)} %; ${fmt((100 * f.shown) / 30, 0)} % of 30)`);
  if (bare) {
    console.log(`${s.name}: stage paint ratio (host / bare window): ${fmt(f.paints / bare.paints, 2)}`);
    // What a take or a replay clip made meanwhile holds, against what the bare window shows of the camera.
    console.log(`${s.name}: camera frames shown (host / bare window): ${fmt(f.shown / bare.shown, 2)}; recording's frames a second ${fmt(f.encoded)} (host encoded / bare window shown: ${fmt(f.encoded / bare.shown, 2)})`);
    console.log(`${s.name}: CPU per shown camera frame (host / bare window): ${fmt(f.cpuPerShown / bare.cpuPerShown, 2)}`);
  }
}
if (base && host) {
  console.log(`against the build before: camera frames shown ${fmt(host.shown / base.shown, 2)}×, CPU per shown frame ${fmt(host.cpuPerShown / base.cpuPerShown, 2)}×`);
}
