// From the first thumbs-up frame of the fake camera's clip to the firing of a Thumb_Up key (hold of 5
// frames) in the real host, over several thumbs-up periods of the looping clip.
//   node bench/vision_hold.bench.mjs [--build=build] [--periods=4]
// --build may name another build of the host, to compare two versions in one sitting. The page's camera
// video is watched frame by frame (requestVideoFrameCallback) and each picture placed in the clip by a 16x12
// thumbnail; the period's start is the placed frame's time less its distance from the clip's frame 60. The
// firing is the trigger log's new row. Absolute figures depend on the machine's load: compare within a run.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { freePort, startXvfb } from "./bare_view.mjs";
import { hostEnvironment } from "./hostEnvironment.mjs";

const repoRoot = resolve(import.meta.dirname, "..");
const arg = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split("=")[1];
const buildDir = resolve(repoRoot, arg("build") ?? process.env.ZENTU_BUILD_DIR ?? "build");
const periods = Number(arg("periods") ?? 4);
const camera = resolve(repoRoot, "tests", "data", "video", "gestures_sequence.mjpeg");
const ThumbFrom = 60; // the clip shows the thumbs up from frame 60 (2 s) to frame 150 (5 s)
const ThumbTo = 150;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function mjpegFrames(path) {
  const data = readFileSync(path);
  const marker = Buffer.from([0xff, 0xd8, 0xff]);
  const frames = [];
  let start = data.indexOf(marker);
  while (start >= 0) {
    const next = data.indexOf(marker, start + 3);
    frames.push(data.subarray(start, next < 0 ? data.length : next));
    start = next;
  }
  return frames;
}

const exe = join(buildDir, "zentu");
if (!existsSync(exe)) {
  console.log(`skipped: host not built (${exe})`);
  process.exit(0);
}
const home = mkdtempSync(join(tmpdir(), "zentu-hold-"));
const data = join(home, "data", "app.zentu.desktop");
mkdirSync(join(data, "assets"), { recursive: true });
writeFileSync(
  join(data, "bindings.json"),
  JSON.stringify([
    {
      id: "thumb",
      name: "Thumb",
      enabled: true,
      trigger: { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 },
      actions: [],
      cooldownMs: 2000,
      page: 0,
      slot: 0,
    },
  ]),
);
const xvfb = await startXvfb();
const port = await freePort();
const host = spawn(exe, [], {
  // Only the devices are faked: the host answers the camera prompt itself.
  env: hostEnvironment({
    display: xvfb.display,
    home,
    port,
    flags: ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${camera}`],
  }),
  stdio: ["ignore", "ignore", "pipe"],
});
// Kept for the report when the run fails: why the host or its page went away.
let hostLog = "";
host.stderr.on("data", (chunk) => (hostLog = (hostLog + chunk).slice(-4000)));
host.on("exit", (code, signal) => (hostLog += `\n[the host ended: ${signal ?? code}]`));

try {
  let browser;
  for (let i = 0; i < 120 && !browser; i++) {
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
    if (!browser) await sleep(500);
  }
  if (!browser) throw new Error("the host opened no DevTools endpoint");
  let page;
  for (let i = 0; i < 120 && !page; i++) {
    page = browser.contexts()[0]?.pages()[0];
    if (!page) await sleep(250);
  }
  await page.waitForSelector(".app > header", { timeout: 120_000 });
  // The live view shows the trigger log.
  await page.evaluate(() => localStorage.setItem("zentu.startMode", "live"));
  await page.reload();
  await page.waitForSelector(".app > header", { timeout: 120_000 });

  // Periods count from the moment the gesture model runs.
  for (let i = 0; ; i++) {
    const status = await page.evaluate(() => document.querySelector(".app > header")?.textContent ?? "");
    if (!/starting camera|loading gesture model/.test(status)) break;
    if (i > 600) throw new Error("the gesture model never ran: " + status);
    await sleep(250);
  }
  const file = mjpegFrames(camera);
  const step = 2;
  const references = [];
  for (let i = 0; i < file.length; i += step) references.push({ frame: i, jpeg: file[i].toString("base64") });
  const result = await page.evaluate(
    async ({ references, periods, ThumbFrom, ThumbTo }) => {
      const thumb = new OffscreenCanvas(16, 12);
      const g = thumb.getContext("2d", { willReadFrequently: true });
      const print = (source) => {
        g.drawImage(source, 0, 0, 16, 12);
        return g.getImageData(0, 0, 16, 12).data;
      };
      const refs = [];
      for (const r of references) {
        const bytes = Uint8Array.from(atob(r.jpeg), (c) => c.charCodeAt(0));
        refs.push({ frame: r.frame, px: print(await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }))) });
      }
      const locate = (px) => {
        let best = { frame: -1, d: Infinity };
        for (const r of refs) {
          let d = 0;
          for (let i = 0; i < px.length; i += 4) d += (px[i] - r.px[i]) ** 2 + (px[i + 1] - r.px[i + 1]) ** 2 + (px[i + 2] - r.px[i + 2]) ** 2;
          if (d < best.d) best = { frame: r.frame, d };
        }
        return best.frame;
      };
      let video = null;
      for (let i = 0; i < 1200 && !(video && video.readyState >= 2); i++) {
        video = document.querySelector(".stage video");
        await new Promise((r) => setTimeout(r, 100));
      }
      if (!video) throw new Error("no camera video");
      const starts = [];
      const fires = [];
      new MutationObserver((records) => {
        const now = performance.now();
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains("trigger-log-row")) fires.push(now);
      }).observe(document.body, { childList: true, subtree: true });
      let previous = -1;
      return new Promise((resolve) => {
        const watch = () => {
          const now = performance.now();
          const f = locate(print(video));
          const inThumb = f >= ThumbFrom && f < ThumbTo;
          const wasThumb = previous >= ThumbFrom && previous < ThumbTo;
          if (inThumb && !wasThumb && previous >= 0) starts.push({ at: now - ((f - ThumbFrom) / 30) * 1000, seenAfter: f - ThumbFrom });
          previous = f;
          const done = starts.filter((s) => now - s.at > 4000).length >= periods;
          if (done) resolve({ starts, fires });
          else video.requestVideoFrameCallback(watch);
        };
        video.requestVideoFrameCallback(watch);
      });
    },
    { references, periods, ThumbFrom, ThumbTo },
  );
  const rows = result.starts.map((s) => {
    const fire = result.fires.find((t) => t >= s.at && t - s.at < 5000);
    return { latency: fire === undefined ? null : fire - s.at, seenAfter: s.seenAfter };
  });
  const fired = rows.filter((r) => r.latency !== null).map((r) => r.latency).sort((a, b) => a - b);
  const load = spawnSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).stdout.split(" ")[0];
  console.log(`\nThumbs up to key fired (hold of 5 frames), host at ${buildDir}, load average ${load}\n`);
  console.log("| period | first thumbs-up frame placed | to the firing (ms) |");
  console.log("|---|---:|---:|");
  rows.forEach((r, i) => console.log(`| ${i + 1} | frame ${ThumbFrom + r.seenAfter} | ${r.latency === null ? "no fire within 5 s" : r.latency.toFixed(0)} |`));
  const median = fired.length ? fired[Math.floor(fired.length / 2)] : NaN;
  console.log(`\nthumbs up to fire: median ${median.toFixed(0)} ms over ${fired.length} of ${rows.length} periods`);
  await browser.close().catch(() => undefined);
} catch (error) {
  console.error(`host output (tail):\n${hostLog}`);
  throw error;
} finally {
  host.kill();
  xvfb.stop();
  rmSync(home, { recursive: true, force: true });
}
