#!/usr/bin/env node
// How the recorder's sound tap keeps time on the audio graph's thread, three ways side by side on one graph:
// by the wall clock read on that thread (the reference: a time sync can step it), and by the page's
// monotonic readings posted every 20 ms, counted on by the graph's frames between two readings either
// without a limit or by 40 ms at most (as the tap does). In the real host started as the README starts it,
// with only the devices faked, no sound server (the engine then drives the graph from a timer), busy loops on
// every core, and the page itself busy now and then (150-450 ms, and 1.2 s every fifth time), as it is
// while a take starts.
//
//   node bench/tap_clock.bench.mjs [--build=build] [--seconds=60] [--no-load]
//
// For each way: the silence it would write where it judged the graph fell behind, and how far its newest
// sound ran after real time at worst (the graph renders ahead in bursts, so some of that is the graph's
// own); each against the wall clock's figure.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { attachHostPage, freePort, repoRoot, startXvfb } from "./bare_view.mjs";
import { cameraFile, cameraFlags } from "./fakeCamera.mjs";
import { hostEnvironment } from "./hostEnvironment.mjs";

const arg = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
const build = resolve(repoRoot, arg("build", "build"));
const seconds = Number(arg("seconds", "60"));
const loaded = !process.argv.includes("--no-load");
const exe = join(build, "zentu");
if (!existsSync(exe)) throw new Error(`${exe} is missing: build the host first`);

const work = mkdtempSync(join(tmpdir(), "zentu-tap-clock-"));
const home = join(work, "home");
mkdirSync(join(home, "data", "app.zentu.desktop", "assets"), { recursive: true });
const xvfb = await startXvfb();
const port = await freePort();
const env = { ...hostEnvironment({ display: xvfb.display, home, port, flags: cameraFlags(cameraFile("720p")) }), PULSE_SERVER: join(work, "none") };
const host = spawn(exe, [], { env, stdio: "ignore" });
const loops = [];

// Runs in the page: the three ways on one graph thread, with the fill rule of the tap (a lag over 60 ms is
// written, leaving 20 ms; under a second 40 ms at a time with as much sound between).
async function compare(runSeconds) {
  const source = `
    class Way {
      constructor(now) { this.now = now; this.time0 = null; this.written = 0; this.sinceFill = Infinity; this.silence = 0; this.ahead = -Infinity; }
      catchUp(whole) {
        if (this.time0 === null) return;
        const lag = Math.floor(((this.now() - this.time0) * sampleRate) / 1000) - this.written;
        if (lag * 1000 <= 60 * sampleRate) return;
        let frames = lag - Math.round(0.02 * sampleRate);
        if (!whole && lag < sampleRate) {
          if (this.sinceFill < 0.04 * sampleRate) return;
          frames = Math.min(frames, Math.round(0.04 * sampleRate));
        }
        this.sinceFill = 0; this.written += frames; this.silence += frames;
      }
      render(real) {
        if (this.time0 === null) this.time0 = this.now(); else this.catchUp(false);
        this.written += 128; this.sinceFill += 128;
        this.ahead = Math.max(this.ahead, this.time0 + (this.written * 1000) / sampleRate - real);
      }
    }
    class Compare extends AudioWorkletProcessor {
      constructor(options) {
        super();
        const given = options.processorOptions.now;
        // The wall clock on this thread, put on the page's clock once: the reference.
        const offset = given - Date.now();
        const real = () => Date.now() + offset;
        this.reading = given; this.readAt = currentFrame;
        const counted = (limitMs) => () => this.reading + Math.min(limitMs, ((currentFrame - this.readAt) * 1000) / sampleRate);
        this.ways = { wall: new Way(real), unlimited: new Way(counted(Infinity)), limited: new Way(counted(40)) };
        this.real = real;
        this.port.onmessage = (e) => {
          this.reading = e.data.now; this.readAt = currentFrame;
          if (!e.data.report) return;
          const out = {};
          for (const [name, way] of Object.entries(this.ways)) {
            way.catchUp(true);
            out[name] = { silenceMs: (way.silence * 1000) / sampleRate, aheadMs: way.ahead };
          }
          this.port.postMessage(out);
        };
      }
      process() { const real = this.real(); for (const way of Object.values(this.ways)) way.render(real); return true; }
    }
    registerProcessor("zentu-tap-clock-bench", Compare);`;
  // As the mixer's graph: rendering 100 ms ahead.
  const ctx = new AudioContext({ latencyHint: 0.1 });
  await ctx.resume();
  const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  await ctx.audioWorklet.addModule(url);
  const node = new AudioWorkletNode(ctx, "zentu-tap-clock-bench", { numberOfInputs: 1, numberOfOutputs: 0, processorOptions: { now: performance.now() } });
  const tone = new OscillatorNode(ctx);
  tone.connect(node);
  tone.start();
  const told = setInterval(() => node.port.postMessage({ now: performance.now() }), 20);
  const end = performance.now() + runSeconds * 1000;
  for (let k = 0; performance.now() < end; k++) {
    await new Promise((done) => setTimeout(done, 400 + ((k * 137) % 600)));
    const busyUntil = performance.now() + (k % 5 === 0 ? 1200 : 150 + ((k * 53) % 300));
    while (performance.now() < busyUntil);
  }
  clearInterval(told);
  const result = await new Promise((done) => {
    node.port.onmessage = (e) => done(e.data);
    node.port.postMessage({ now: performance.now(), report: true });
  });
  tone.stop();
  await ctx.close();
  return result;
}

try {
  const { page } = await attachHostPage(chromium, port);
  if (loaded) for (let i = 0; i < availableParallelism(); i++) loops.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  const got = await page.evaluate(compare, seconds);
  const wall = got.wall;
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "-");
  console.log(`${seconds} s, ${loaded ? `${loops.length} busy loops` : "no load"}, load average ${loadavg()[0].toFixed(1)}`);
  for (const [name, way] of Object.entries(got)) {
    console.log(
      `  ${name.padEnd(9)} silence ${way.silenceMs.toFixed(0)} ms (${ratio(way.silenceMs, wall.silenceMs)} of the wall clock's), ` +
        `newest sound after real time at most ${way.aheadMs.toFixed(0)} ms (${ratio(way.aheadMs, wall.aheadMs)})`,
    );
  }
} finally {
  for (const loop of loops) loop.kill("SIGKILL");
  host.kill("SIGKILL");
  await xvfb.stop?.();
  rmSync(work, { recursive: true, force: true });
}
