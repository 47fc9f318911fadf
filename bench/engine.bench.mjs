// Cost of the trigger engine's per-input walk over a full deck.
// A deck of 10 pages (150 keys, every trigger kind) is fed, for 10 simulated minutes, 30 gesture
// frames, 30 face frames and 10 loudness samples per simulated second, plus the one-second tick.
// Prints the median and 95th-percentile cost per call of each input and the bytes allocated per call.
//   node bench/engine.bench.mjs            (add --minutes=N to change the 10 simulated minutes)
// The script re-runs itself with --expose-gc and a large young generation so that no collection
// happens during a measured pass and the heap growth is the allocation.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

if (typeof globalThis.gc !== "function") {
  const run = spawnSync(
    process.execPath,
    ["--expose-gc", "--max-semi-space-size=256", ...process.argv.slice(1)],
    { stdio: "inherit" },
  );
  process.exit(run.status ?? 1);
}

const { build } = await import("vite");
const repoRoot = resolve(import.meta.dirname, "..");
const minutes = Number(process.argv.find((a) => a.startsWith("--minutes="))?.slice(10) ?? 10);

// Bundle the engine module (TypeScript) to plain JavaScript, no new tools needed.
const outDir = mkdtempSync(join(tmpdir(), "zentu-engine-bench-"));
await build({
  configFile: false,
  logLevel: "error",
  build: {
    outDir,
    emptyOutDir: true,
    minify: false,
    target: "es2022",
    lib: { entry: resolve(repoRoot, "app/engine/triggerEngine.ts"), formats: ["es"], fileName: "engine" },
  },
});
const { TriggerEngine } = await import(pathToFileURL(join(outDir, "engine.js")).href);
rmSync(outDir, { recursive: true, force: true });

// ---- the deck ---------------------------------------------------------------------------------
const gestures = ["Thumb_Up", "Thumb_Down", "Open_Palm", "Closed_Fist", "Victory", "Pointing_Up", "ILoveYou", "custom:wave"];
const expressions = ["smile", "jawOpen", "browRaise", "pucker"];
const makers = [
  (i) => ({ kind: "gesture", gesture: gestures[i % gestures.length], minConfidence: 0.6, holdFrames: 3 + (i % 8) }),
  (i) => ({ kind: "combo", first: gestures[i % 7], second: gestures[(i + 3) % 7], windowMs: 2000, minConfidence: 0.6, holdFrames: 3 }),
  (i) => ({ kind: "face", expression: expressions[i % 4], minScore: 0.5, holdFrames: 5 }),
  (i) => ({ kind: "head", movement: i % 2 ? "nod" : "shake" }),
  (i) => ({ kind: "hotkey", code: `F${1 + (i % 12)}` }),
  (i) => ({ kind: "audio", thresholdDb: -30 + (i % 25) }),
  (i) => ({ kind: "timer", mode: i % 2 ? "interval" : "after-recording-start", seconds: 5 + (i % 60) }),
];
const deck = Array.from({ length: 150 }, (_, i) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
  name: `Key ${i}`,
  enabled: i % 10 !== 9,
  trigger: makers[i % makers.length](i),
  actions: [],
  cooldownMs: 2000,
  page: Math.floor(i / 15),
  slot: i % 15,
}));

// ---- the stream (fixed pseudo-random, so every run sees the same inputs) ----------------------
let seed = 42;
const random = () => {
  seed = (seed * 1664525 + 1013904223) >>> 0;
  return seed / 4294967296;
};
const seconds = Math.round(minutes * 60);
const gestureStream = [];
const faceStream = [];
const levelStream = [];
let current = null;
let left = 0;
for (let f = 0; f < seconds * 30; f++) {
  if (left-- <= 0) {
    current = random() < 0.4 ? null : gestures[Math.floor(random() * gestures.length)];
    left = 5 + Math.floor(random() * 50);
  }
  gestureStream.push(current, current === null ? 0 : 0.5 + random() * 0.5);
  faceStream.push({ smile: random(), jawOpen: random() * 0.6, browRaise: random() * 0.7, pucker: random() * 0.4 });
}
for (let s = 0; s < seconds * 10; s++) levelStream.push(-60 + random() * 60);

// ---- one pass -------------------------------------------------------------------------------
let clock = 0;
const now = () => clock;
const hr = process.hrtime.bigint;

function pass(engine, timed) {
  const cost = { gesture: [], face: [], audio: [] };
  let g = 0;
  let fIdx = 0;
  let a = 0;
  clock = 0;
  for (let s = 0; s < seconds; s++) {
    // 100 ms steps: 3 gesture frames, 3 face frames and 1 loudness sample each.
    for (let step = 0; step < 10; step++) {
      for (let k = 0; k < 3; k++) {
        clock += 100 / 3;
        let t0 = timed ? hr() : 0n;
        engine.gestureFrame(gestureStream[g], gestureStream[g + 1]);
        if (timed) cost.gesture.push(Number(hr() - t0));
        g += 2;
        t0 = timed ? hr() : 0n;
        engine.faceFrame(faceStream[fIdx++]);
        if (timed) cost.face.push(Number(hr() - t0));
      }
      const t0 = timed ? hr() : 0n;
      engine.audioLevel(levelStream[a++]);
      if (timed) cost.audio.push(Number(hr() - t0));
    }
    engine.timerTick();
    if (s % 97 === 0) engine.keyDown("F3");
    if (s % 131 === 0) engine.headEvent("nod");
    if (s % 300 === 0) engine.setRecording(s % 600 === 0);
  }
  return cost;
}

function newEngine() {
  const engine = new TriggerEngine(now);
  engine.bindings = deck;
  let fires = 0;
  engine.onFire = () => fires++;
  return { engine, fires: () => fires };
}

// Warm up (lets the JIT settle and gives every key its first map entries), then time.
const warm = newEngine();
for (let i = 0; i < 3; i++) pass(warm.engine, false);

// The cost of the timing itself, taken off every sample.
const empty = [];
for (let i = 0; i < 200000; i++) {
  const t0 = hr();
  empty.push(Number(hr() - t0));
}
const median = (xs) => {
  const s = Float64Array.from(xs).sort();
  return s[Math.floor(s.length / 2)];
};
const pct = (xs, p) => {
  const s = Float64Array.from(xs).sort();
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};
const timerCost = median(empty);

const { engine, fires } = newEngine();
pass(engine, false); // first entries of every key's memory
const cost = pass(engine, true);

// Allocation: an untimed pass on a warmed engine, no collection in between, less what the same
// pass allocates on an engine without keys (the harness's own share).
const heapGrowth = (e) => {
  gc();
  const before = process.memoryUsage().heapUsed;
  pass(e, false);
  return process.memoryUsage().heapUsed - before;
};
const idle = newEngine();
idle.engine.bindings = [];
pass(idle.engine, false);
heapGrowth(idle.engine);
const harness = heapGrowth(idle.engine);
const grown = heapGrowth(engine);
const calls = seconds * 70;

console.log(`trigger engine, 150 keys, ${minutes} simulated minutes (${calls} input calls per pass, ${fires()} fires)`);
console.log(`timing overhead taken off each sample: ${timerCost} ns`);
for (const [name, xs] of Object.entries(cost)) {
  const m = Math.max(0, median(xs) - timerCost);
  const p95 = Math.max(0, pct(xs, 0.95) - timerCost);
  console.log(`${name.padEnd(8)} median ${String(Math.round(m)).padStart(6)} ns/call   p95 ${String(Math.round(p95)).padStart(6)} ns/call   (${xs.length} calls)`);
}
console.log(`allocated: ${Math.max(0, (grown - harness) / calls).toFixed(1)} bytes per input call (heap growth over one warmed pass, no GC, harness's own ${(harness / calls).toFixed(1)} taken off)`);
