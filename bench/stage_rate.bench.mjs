// How often the stage paints in the real host while both vision trackers run, against a bare engine window
// (Qt WebEngine 6.4, the host's engine) painting the same fake camera onto a 1280x720 canvas.
//   node bench/stage_rate.bench.mjs [--seconds=10] [--build=build] [--only=host|bare] [--replay] [--without-vision]
//                                   [--host-switches=--a,--b=1]   extra engine switches for the host (to try settings)
//                                   [--host-env=NAME=VALUE,...]    extra environment for the host (the same)
// The host runs with its replay buffer off unless --replay is given (the buffer's encoding is measured by
// bench/recording.bench.mjs). --without-vision adds a run of the host whose vision workers are refused, which
// tells the host's own cost from the trackers'.
// Prints, for each side: stage paints per second, the 95th percentile gap between paints, the share of the
// main thread spent in long tasks (> 50 ms), and (host) gesture and face results per second; then the ratios.
// Both sides run one after the other under their own Xvfb; compare within a run: the machine may be loaded.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { buildBareView, freePort, startXvfb } from "./bare_view.mjs";
import { hostEnvironment, parseHostEnv } from "./hostEnvironment.mjs";

const repoRoot = resolve(import.meta.dirname, "..");
const arg = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split("=")[1];
const seconds = Number(arg("seconds") ?? 10);
const buildDir = resolve(repoRoot, arg("build") ?? process.env.ZENTU_BUILD_DIR ?? "build");
const only = arg("only");
const replay = process.argv.includes("--replay");
const camera = resolve(repoRoot, "tests", "data", "video", "gestures_sequence.mjpeg");
const deviceFlags = ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${camera}`];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

// Installed before the page's own code: counts stage paints (a 1280x720 canvas drawing a video), long tasks,
// and the vision workers' result messages by worker name.
const probe = `(() => {
  const m = (window.__stageRate = { paints: [], long: [], results: {} });
  let lastFrame = -1;
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    if (source instanceof HTMLVideoElement && this.canvas.width === 1280 && this.canvas.height === 720) {
      const now = performance.now();
      if (now !== lastFrame) m.paints.push(now);
      lastFrame = now;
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
      if (event.data && event.data.type === "result") (m.results[name] = m.results[name] || []).push(performance.now());
    });
    return worker;
  };
  window.Worker.prototype = NativeWorker.prototype;
})();`;

/** Reads the counters over the last `seconds`. */
async function measure(page) {
  await page.evaluate(() => {
    const m = window.__stageRate;
    m.paints.length = 0;
    m.long.length = 0;
    for (const k of Object.keys(m.results)) m.results[k].length = 0;
    m.from = performance.now();
  });
  await sleep(seconds * 1000);
  return page.evaluate(() => {
    const m = window.__stageRate;
    const to = performance.now();
    const span = (to - m.from) / 1000;
    const gaps = m.paints.slice(1).map((t, i) => t - m.paints[i]).sort((a, b) => a - b);
    const longMs = m.long.filter(([start]) => start >= m.from).reduce((sum, [, d]) => sum + d, 0);
    const results = {};
    for (const [name, times] of Object.entries(m.results)) results[name] = times.length / span;
    return {
      paints: m.paints.length / span,
      p95Gap: gaps.length ? gaps[Math.floor(gaps.length * 0.95)] : NaN,
      longShare: longMs / (to - m.from),
      results,
    };
  });
}

/** The bare window: the host's engine showing a page that paints the camera each animation frame. */
async function runBare() {
  const work = mkdtempSync(join(tmpdir(), "zentu-stage-rate-"));
  const exe = buildBareView(work);
  const html = `<!doctype html><body style="margin:0;background:#000"><canvas width="1280" height="720" style="width:960px"></canvas><script>${probe}
    const canvas = document.querySelector("canvas"), ctx = canvas.getContext("2d"), video = document.createElement("video");
    video.muted = true; video.playsInline = true;
    navigator.mediaDevices.getUserMedia({ video: true, audio: false }).then((s) => { video.srcObject = s; return video.play(); });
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
  const view = spawn(exe, [], {
    env: {
      ...process.env,
      DISPLAY: x.display,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: [...deviceFlags, "--ignore-gpu-blocklist"].join(" "),
      BENCH_URL: url,
      // The host's window size, since compositing a window costs by its area.
      BENCH_SIZE: "1480x920",
    },
    stdio: "ignore",
  });
  try {
    const { browser, page } = await connect(port, (u) => u.startsWith(url));
    await waitPainting(page);
    const figures = await measure(page);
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
    const n = await page.evaluate(() => window.__stageRate?.paints.length ?? 0).catch(() => 0);
    if (n > 30) return;
    await sleep(250);
  }
  throw new Error("the stage never painted the camera");
}

const hostSwitches = (process.argv.find((a) => a.startsWith("--host-switches="))?.slice("--host-switches=".length) ?? "")
  .split(",")
  .filter(Boolean);
const hostEnv = parseHostEnv(process.argv.find((a) => a.startsWith("--host-env="))?.slice("--host-env=".length));

/** The real host with a gesture key and a face key on its deck, so both trackers run. */
async function runHost({ vision = true } = {}) {
  const exe = join(buildDir, "zentu");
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
  const host = spawn(exe, [], {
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
    // The replay buffer encodes the stage all the time; left on, it is measured too.
    await page.evaluate((on) => localStorage.setItem("zentu.replayEnabled", on ? "1" : "0"), replay);
    await page.reload();
    await page.waitForSelector(".app > header", { timeout: 120_000 });
    await waitPainting(page);
    // Both models loaded and answering.
    for (let i = 0; vision; i++) {
      const r = await page.evaluate(() => window.__stageRate.results);
      if ((r["zentu-gesture"]?.length ?? 0) > 10 && (r["zentu-face"]?.length ?? 0) > 10) break;
      if (i > 480) throw new Error("the trackers never answered: " + JSON.stringify(Object.keys(r)));
      await sleep(250);
    }
    const figures = await measure(page);
    await browser.close().catch(() => undefined);
    return figures;
  } finally {
    host.kill();
    x.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const load = () => {
  const l = spawnSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).stdout.split(" ")[0];
  return `load average ${l}`;
};

const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : "n/a");
const row = (name, f) =>
  `| ${name} | ${fmt(f.paints)} | ${fmt(f.p95Gap)} | ${fmt(f.longShare * 100)} | ${fmt(f.results?.["zentu-gesture"])} | ${fmt(f.results?.["zentu-face"])} |`;

console.error(`stage rate, ${seconds} s each side (${load()})`);
const bare = only === "host" ? null : await runBare();
if (bare) console.error("bare window", JSON.stringify(bare));
const loadBetween = load();
const plain = process.argv.includes("--without-vision") ? await runHost({ vision: false }) : null;
if (plain) console.error("host without vision", JSON.stringify(plain));
const host = only === "bare" ? null : await runHost();
if (host) console.error("host", JSON.stringify(host));
console.log(`\nStage paints, ${seconds} s each (bare window at start: ${loadBetween}; the machine may be shared)\n`);
console.log("| side | stage paints/s | p95 gap ms | long tasks % | gesture results/s | face results/s |");
console.log("|---|---:|---:|---:|---:|---:|");
if (bare) console.log(row("bare engine window", bare));
if (plain) console.log(row("host, vision left out", plain));
if (host) console.log(row(`host, both trackers${replay ? ", replay buffer on" : ""}`, host));
if (bare && host) {
  console.log(`\nstage paint ratio (host / bare window): ${fmt(host.paints / bare.paints, 2)}`);
  console.log(`long-task share of the host's main thread: ${fmt(host.longShare * 100)} %`);
  console.log(`gesture results/s: ${fmt(host.results["zentu-gesture"])}; face results/s: ${fmt(host.results["zentu-face"])}`);
}
