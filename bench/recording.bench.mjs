#!/usr/bin/env node
// Recording cost inside the host: in the real host's page (the replay switch off, its own camera stopped so
// its trackers idle) a 1280x720 stage is painted from the fake camera every animation frame, and is then
// encoded by the replay buffer alone, and by the replay buffer together with a stage recording. For comparison in the same run, the platform's media recorder
// encodes the same stage twice as the recorders used to (VP9 at 6 and 8 Mbit/s). Painting alone is
// measured first and last, so a change of load during the run shows. CPU is that of all the host's
// processes; ratios are against the mean of the two painting-only phases. The replay clip saved at the end
// (the buffer's first second joined to its last thirty) is read with ffprobe, and the longest step between
// two of its video frames is printed: the gap at the join, if there is one.
//
// The fake camera is 1280x720 at 30 fps (--camera 480p for the 640x480 clip). The stage encoder's frame rate
// on the user's own road (replay buffer on, both trackers) is printed by bench/stage_rate.bench.mjs.
//
//   node bench/recording.bench.mjs [--seconds 30] [--build DIR] [--camera 720p|480p]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";
import { freePort, startXvfb } from "./bare_view.mjs";
import { cameraFile, cameraFlags } from "./fakeCamera.mjs";
import { hostEnvironment } from "./hostEnvironment.mjs";
import { treeCpu } from "./processCpu.mjs";

const repoRoot = resolve(import.meta.dirname, "..");
const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const seconds = Number(option("seconds", 30)) || 30;
const exe = resolve(repoRoot, option("build", process.env.ZENTU_BUILD_DIR ?? "build"), "zentu");
const camera = cameraFile(option("camera", "720p"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!existsSync(exe)) {
  console.error(`${exe} is missing: build the host first`);
  process.exit(1);
}

const home = mkdtempSync(join(tmpdir(), "zentu-bench-rec-"));
const xvfb = await startXvfb();
const port = await freePort();
// Only the devices are faked; the host answers the camera prompt itself.
const host = spawn(exe, [], {
  env: hostEnvironment({
    display: xvfb.display,
    home,
    port,
    flags: cameraFlags(camera),
  }),
  stdio: "ignore",
});
let browser;
const cleanUp = async () => {
  await browser?.close().catch(() => undefined);
  host.kill("SIGKILL");
  xvfb.stop();
  rmSync(home, { recursive: true, force: true });
};
try {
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
  // The replay switch off, so only what this script starts encodes the stage.
  await page.evaluate(() => localStorage.setItem("zentu.replayEnabled", "0"));
  await page.reload();
  await page.waitForLoadState("load");
  await page
    .waitForFunction(() => [...document.querySelectorAll("video")].some((v) => v.videoWidth > 0), null, { timeout: 90_000 })
    .catch(async (error) => {
      const seen = await page.evaluate(() => ({
        videos: [...document.querySelectorAll("video")].map((v) => [v.videoWidth, v.readyState, !!v.srcObject]),
        text: document.body.innerText.slice(0, 300),
      }));
      throw new Error(`the camera did not show on the stage: ${JSON.stringify(seen)}`, { cause: error });
    });
  const out = await build({
    configFile: false,
    logLevel: "error",
    build: {
      write: false,
      target: "chrome102",
      minify: false,
      lib: { entry: resolve(import.meta.dirname, "recording.bench.entry.ts"), formats: ["iife"], name: "ZentuRecording" },
    },
  });
  await page.addScriptTag({ content: (Array.isArray(out) ? out[0] : out).output[0].code });
  await page.evaluate(async () => {
    // The page's own camera stops, so its trackers idle and its stage paints black; this stage paints the
    // camera onto a 1280x720 canvas every animation frame, as the compositor does, and is what gets encoded.
    for (const v of document.querySelectorAll("video")) for (const t of v.srcObject?.getTracks?.() ?? []) t.stop();
    const media = await navigator.mediaDevices.getUserMedia({ video: true });
    const video = document.createElement("video");
    video.muted = true;
    video.srcObject = media;
    await video.play();
    const canvas = document.createElement("canvas");
    canvas.width = 1280;
    canvas.height = 720;
    canvas.style.cssText = "position:fixed;left:0;top:0;width:640px;height:360px;z-index:99";
    document.body.append(canvas);
    const ctx = canvas.getContext("2d");
    let frames = 0;
    const paint = () => {
      frames++;
      const s = Math.max(1280 / video.videoWidth, 720 / video.videoHeight);
      ctx.drawImage(video, (1280 - video.videoWidth * s) / 2, (720 - video.videoHeight * s) / 2, video.videoWidth * s, video.videoHeight * s);
      requestAnimationFrame(paint);
    };
    requestAnimationFrame(paint);
    // A tone stands in for the mixer's track.
    const audio = new AudioContext();
    const tone = audio.createOscillator();
    const out = audio.createMediaStreamDestination();
    tone.connect(out);
    tone.start();
    await audio.resume().catch(() => undefined);
    // Video frames a second in the replay buffer's recent pieces: what the encoder was actually fed.
    const encodedRate = () => {
      const ring = window.bench.buffer?.ring ?? [];
      if (ring.length < 2) return 0;
      const n = ring.reduce((sum, p) => sum + p.frames.filter((f) => f.track === "video").length, 0);
      return n / ((ring.at(-1).end - ring[0].start) / 1e6);
    };
    window.bench = { ...window.ZentuRecording, canvas, track: out.stream.getAudioTracks()[0], audio, frames: () => frames, encodedRate };
  });
  await sleep(5000); // let start-up settle (the gesture model loads meanwhile)

  const phases = [];
  /** The saved replay clip's video frame times (ffprobe), and the longest step between two of them. */
async function longestClipStep(page) {
  const base64 = await page.evaluate(async () => {
    if (!bench.clipBlob) return null;
    const bytes = new Uint8Array(await bench.clipBlob.arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  if (!base64) return null;
  const dir = mkdtempSync(join(tmpdir(), "zentu-bench-clip-"));
  try {
    const file = join(dir, "clip.webm");
    writeFileSync(file, Buffer.from(base64, "base64"));
    const out = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file], {
      encoding: "utf8",
      maxBuffer: 64 * 1024 * 1024,
    });
    const times = out
      .split("\n")
      .filter((line) => line.trim() !== "")
      .map(Number)
      .filter(Number.isFinite)
      .sort((a, b) => a - b);
    let longest = 0;
    for (let i = 1; i < times.length; i++) longest = Math.max(longest, 1000 * (times[i] - times[i - 1]));
    return { frames: times.length, span: times.at(-1) - times[0], longest };
  } catch (error) {
    console.error("the replay clip could not be read:", error.message);
    return null;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function phase(label, body) {
    const before = treeCpu(host.pid);
    const framesBefore = await page.evaluate(() => bench.frames());
    const t0 = Date.now();
    const result = await body();
    const wall = (Date.now() - t0) / 1000;
    const used = treeCpu(host.pid) - before;
    const fps = ((await page.evaluate(() => bench.frames())) - framesBefore) / wall;
    console.log(`${label}: ${wall.toFixed(1)} s wall, ${used.toFixed(1)} CPU s = ${((100 * used) / wall).toFixed(0)}% of one core (${fps.toFixed(1)} animation frames/s)`);
    phases.push({ label, share: used / wall, perFrame: used / Math.max(1, fps * wall) });
    return result;
  }
  const wait = () => sleep(seconds * 1000);

  console.log(`load average before: ${loadavg().map((l) => l.toFixed(1)).join(" ")} (8 cores shared with other work: compare within this run)`);
  await phase("painting only (baseline)", wait);
  await phase("platform recorders as before: two captures, VP9 at 6 and 8 Mbit/s", async () => {
    await page.evaluate(() => {
      bench.old = [6_000_000, 8_000_000].map((videoBitsPerSecond) => {
        const stream = bench.canvas.captureStream(30);
        stream.addTrack(bench.track);
        const r = new MediaRecorder(stream, { mimeType: "video/webm;codecs=vp9,opus", videoBitsPerSecond });
        r.ondataavailable = () => {};
        r.start(1000);
        return { r, stream };
      });
    });
    await wait();
    await page.evaluate(() => {
      for (const { r, stream } of bench.old) {
        r.stop();
        for (const t of stream.getVideoTracks()) t.stop();
      }
    });
  });
  await sleep(2000);
  const replay = await phase("replay buffer", async () => {
    await page.evaluate(() => {
      bench.buffer = new bench.ReplayBuffer();
      bench.buffer.onSave = (clip) => {
        bench.clip = clip.size;
        bench.clipBlob = clip;
      };
      bench.buffer.start(bench.canvas, bench.track);
    });
    await wait();
    return page.evaluate(() => ({
      ring: bench.buffer.ring.reduce((n, p) => n + p.bytes, 0),
      pieces: bench.buffer.ring.length,
      fps: bench.encodedRate(),
    }));
  });
  const both = await phase("replay buffer + stage recording", async () => {
    await page.evaluate(() => {
      bench.rec = new bench.StageRecorder(bench.canvas, () => bench.track);
      bench.done = new Promise((r) => (bench.rec.onRecordingComplete = (f) => r(f.size)));
      bench.rec.handleRecordingCommand("start");
    });
    await wait();
    return page.evaluate(async () => {
      const fps = bench.encodedRate();
      bench.rec.handleRecordingCommand("stop");
      const size = await bench.done;
      bench.buffer.save();
      await bench.buffer.settled();
      bench.buffer.stop();
      return { recording: size, clip: bench.clip, fps };
    });
  });
  const clipGap = await longestClipStep(page);
  await sleep(2000);
  // The same pair on VP8, the platform's other WebM video codec, for the choice between the two.
  const vp8 = await phase("replay buffer + stage recording, VP8", async () => {
    await page.evaluate(() => {
      const supported = MediaRecorder.isTypeSupported.bind(MediaRecorder);
      MediaRecorder.isTypeSupported = (type) => !type.includes("vp9") && supported(type);
      bench.buffer = new bench.ReplayBuffer();
      bench.buffer.start(bench.canvas, bench.track);
      bench.rec = new bench.StageRecorder(bench.canvas, () => bench.track);
      bench.done = new Promise((r) => (bench.rec.onRecordingComplete = (f) => r(f.size)));
      bench.rec.handleRecordingCommand("start");
      MediaRecorder.isTypeSupported = supported;
    });
    await wait();
    return page.evaluate(async () => {
      const fps = bench.encodedRate();
      bench.rec.handleRecordingCommand("stop");
      const size = await bench.done;
      bench.buffer.stop();
      return { recording: size, fps };
    });
  });
  await sleep(2000);
  await phase("painting only (again)", wait);
  console.log(`load average after: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);

  const base = (phases[0].share + phases.at(-1).share) / 2;
  for (const p of phases.slice(1, -1)) console.log(`ratio to painting only: ${(p.share / base).toFixed(2)} × ${p.label}`);
  // A loaded machine gives the host fewer frames in some phases than in others; CPU per painted frame
  // takes that out.
  const baseFrame = (phases[0].perFrame + phases.at(-1).perFrame) / 2;
  for (const p of phases) {
    console.log(
      `CPU per animation frame: ${(1000 * p.perFrame).toFixed(0)} ms, ${(p.perFrame / baseFrame).toFixed(2)} × painting only: ${p.label}`,
    );
  }
  const mb = (n) => (n / 1e6).toFixed(1) + " MB";
  const mbit = (n, s) => ((8 * n) / 1e6 / s).toFixed(2) + " Mbit/s";
  console.log(
    `replay buffer held: ${replay.pieces} pieces ${mb(replay.ring)} (${mbit(replay.ring, replay.pieces || 1)}); clip saved ${mb(both.clip ?? 0)}`,
  );
  console.log(`stage recording of ${seconds} s: ${mb(both.recording)} (${mbit(both.recording, seconds)}); VP8: ${mb(vp8.recording)}`);
  if (clipGap) console.log(`replay clip: ${clipGap.frames} video frames over ${clipGap.span.toFixed(1)} s, longest step between frames ${clipGap.longest.toFixed(0)} ms`);
  console.log(`frames encoded: ${replay.fps.toFixed(1)}/s (replay alone), ${both.fps.toFixed(1)}/s (with the recording), ${vp8.fps.toFixed(1)}/s (VP8 pair)`);
} finally {
  await cleanUp();
}
