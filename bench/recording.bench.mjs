#!/usr/bin/env node
// Recording cost in Debian's Chromium: the stage canvas (1280x720, the fake camera drawn every frame like
// the compositor does) encoded by the replay buffer alone, then by the replay buffer and a stage recording
// together, one minute each. Prints the CPU used by the browser's processes and the sizes of what was kept.
//
//   node bench/recording.bench.mjs [--seconds 60]
import { readFileSync, readdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { createServer } from "vite";

const repoRoot = resolve(import.meta.dirname, "..");
const seconds = Number(process.argv[process.argv.indexOf("--seconds") + 1] || 60) || 60;
const camera = resolve(repoRoot, "tests", "data", "video", "gestures_sequence.mjpeg");
const ticks = 100; // USER_HZ on Linux

/** CPU seconds used so far by a process and all its descendants. */
function treeCpu(root) {
  const children = new Map();
  const cpu = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const ppid = Number(fields[1]);
      cpu.set(Number(name), (Number(fields[11]) + Number(fields[12])) / ticks);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    total += cpu.get(pid) ?? 0;
    stack.push(...(children.get(pid) ?? []));
  }
  return total;
}

const server = await createServer({
  configFile: resolve(repoRoot, "vite.config.ts"),
  server: { port: 0, host: "127.0.0.1", hmr: false },
  logLevel: "error",
});
await server.listen();
const url = `http://127.0.0.1:${server.httpServer.address().port}`;
const profile = mkdtempSync(join(tmpdir(), "zentu-bench-rec-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.ZENTU_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--autoplay-policy=no-user-gesture-required",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-video-capture=${camera}`,
  ],
});
/** The browser's main process: the one started with our profile folder and no --type. */
function findBrowserPid() {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0");
      if (cmd.some((a) => a.includes(profile)) && !cmd.some((a) => a.startsWith("--type="))) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return 0;
}
const browserPid = findBrowserPid();
if (!browserPid) console.warn("browser process not found: CPU figures unavailable");
const page = await context.newPage();
await page.goto(url + "/harness.html");
await page.evaluate(async () => {
  const media = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
  const video = document.createElement("video");
  video.muted = true;
  video.srcObject = media;
  await video.play();
  const canvas = document.createElement("canvas");
  canvas.width = 1280;
  canvas.height = 720;
  document.body.append(canvas);
  const ctx = canvas.getContext("2d");
  const paint = () => {
    const s = Math.max(1280 / video.videoWidth, 720 / video.videoHeight);
    ctx.drawImage(video, (1280 - video.videoWidth * s) / 2, (720 - video.videoHeight * s) / 2, video.videoWidth * s, video.videoHeight * s);
    requestAnimationFrame(paint);
  };
  paint();
  const audio = new AudioContext();
  const out = audio.createMediaStreamDestination();
  audio.createMediaStreamSource(media).connect(out);
  const load = new Function("p", "return import(p)");
  const { StageRecorder } = await load("/stage/stageRecorder.ts");
  const { ReplayBuffer } = await load("/stage/replayBuffer.ts");
  window.bench = { canvas, track: out.stream.getAudioTracks()[0], StageRecorder, ReplayBuffer };
});

async function phase(label, body) {
  const before = browserPid ? treeCpu(browserPid) : 0;
  const t0 = Date.now();
  const result = await body();
  const wall = (Date.now() - t0) / 1000;
  const used = browserPid ? treeCpu(browserPid) - before : NaN;
  console.log(`${label}: ${wall.toFixed(1)} s wall, ${used.toFixed(1)} CPU s = ${((100 * used) / wall).toFixed(0)}% of one core`);
  return result;
}

const wait = (s) => page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), s * 1000);
await phase("painting only (baseline)", () => wait(Math.min(20, seconds)));
const replay = await phase(`replay buffer, ${seconds} s`, async () => {
  await page.evaluate(() => {
    bench.buffer = new bench.ReplayBuffer();
    bench.buffer.onSave = (clip) => (bench.clip = clip.size);
    bench.buffer.start(bench.canvas, bench.track);
  });
  await wait(seconds);
  return page.evaluate(async () => {
    await bench.buffer.settled();
    bench.buffer.save();
    return { opening: bench.buffer.initChunk.length, ring: bench.buffer.ring.reduce((n, p) => n + p.length, 0), pieces: bench.buffer.ring.length, clip: bench.clip };
  });
});
const both = await phase(`replay buffer + stage recording, ${seconds} s`, async () => {
  await page.evaluate(() => {
    bench.rec = new bench.StageRecorder(bench.canvas, () => bench.track);
    bench.done = new Promise((r) => (bench.rec.onRecordingComplete = (f) => r(f.size)));
    bench.rec.handleRecordingCommand("start");
  });
  await wait(seconds);
  return page.evaluate(async () => {
    bench.rec.handleRecordingCommand("stop");
    const size = await bench.done;
    bench.buffer.stop();
    return { recording: size };
  });
});
const mb = (n) => (n / 1e6).toFixed(1) + " MB";
const mbit = (n, s) => ((8 * n) / 1e6 / s).toFixed(2) + " Mbit/s";
console.log(`replay buffer held: opening ${mb(replay.opening)}, ${replay.pieces} pieces ${mb(replay.ring)} (${mbit(replay.ring, replay.pieces)}); clip saved ${mb(replay.clip)}`);
console.log(`stage recording of ${seconds} s: ${mb(both.recording)} (${mbit(both.recording, seconds)})`);
await context.close();
await server.close();
rmSync(profile, { recursive: true, force: true });
