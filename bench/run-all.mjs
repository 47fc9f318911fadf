#!/usr/bin/env node
// Runs every benchmark in bench/ one after another and prints one table of their medians side by side, with
// the ratio to a reference figure where the benchmark has one (the host's engine against Debian's Chromium for
// inference, a stage without overlays for painting, painting alone for recording).
//
//   node bench/run-all.mjs            full runs, as bench/README.md gives them (15 to 25 minutes)
//   node bench/run-all.mjs --quick    shorter runs of each, for a first look (a few minutes; noisier)
//   --only=engine,compositor          run only these (names as in the first column)
//   --build=DIR                       where the host was built (default build/)
//
// Each benchmark's own output goes to stderr as it runs; stdout gets the table only. A benchmark that needs
// the desktop host is skipped when the host is not built; one that fails is reported and the rest go on.
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { basename, join, resolve } from "node:path";

const here = import.meta.dirname;
const repoRoot = resolve(here, "..");
const arg = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const quick = process.argv.includes("--quick");
const only = arg("only")?.split(",");
const build = resolve(repoRoot, arg("build") ?? "build");
const hostBuilt = existsSync(join(build, "zentu"));

const num = (text) => Number(String(text).replace(/[^\d.eE+-]/g, ""));

/** Rows of the markdown tables in a text: the cells of each line that starts with "|", separators left out. */
function tableRows(text) {
  return text
    .split("\n")
    .filter((l) => l.trim().startsWith("|") && !/^\|[\s|:-]+\|$/.test(l.trim()))
    .map((l) => l.trim().slice(1, -1).split("|").map((c) => c.trim()));
}

// Each benchmark: its script, its arguments (full and quick), whether it needs the built host, and how its
// output becomes rows { measure, median, unit, reference?, referenceMedian? }.
const benchmarks = [
  {
    name: "engine",
    script: "engine.bench.mjs",
    args: quick ? ["--minutes=2"] : [],
    parse(out) {
      const rows = [];
      for (const m of out.matchAll(/^(\w+)\s+median\s+(\d+) ns\/call\s+p95\s+(\d+) ns\/call/gm)) {
        rows.push({ measure: `${m[1]} per call (150 keys)`, median: num(m[2]) / 1000, unit: "µs" });
      }
      const alloc = /allocated: ([\d.]+) bytes per input call/.exec(out);
      if (alloc) rows.push({ measure: "allocation per input call", median: num(alloc[1]), unit: "bytes" });
      return rows;
    },
  },
  {
    name: "compositor",
    script: "compositor.bench.mjs",
    args: quick ? ["--paints=60"] : [],
    parse(out) {
      // | overlays | CPU ms per paint | median draw() | p90 | min | median draw() + raster | p90 |
      const rows = tableRows(out).filter((r) => /^\d+$/.test(r[0]));
      const base = rows.find((r) => r[0] === "0");
      return rows.map((r) => ({
        measure: `paint, ${r[0]} overlays (draw() + raster)`,
        median: num(r[5]),
        unit: "ms",
        ...(r[0] !== "0" && base ? { reference: "0 overlays", referenceMedian: num(base[5]) } : {}),
      }));
    },
  },
  ...["chromium", "qt"].map((engine) => ({
    name: engine === "qt" ? "vision-host-engine" : "vision",
    script: "vision.bench.mjs",
    args: [`--engine=${engine}`, ...(quick ? ["--frames=30"] : [])],
    parse(out, results) {
      // | model | delegate | input | median ms/frame | p90 ms | frames |
      const rows = tableRows(out).filter((r) => r[0] === "gesture" || r[0] === "face");
      const chromium = engine === "qt" ? tableRows(results.get("vision") ?? "") : [];
      const list = rows.map((r) => {
        const failed = /fails/.test(r[3]);
        const ref = chromium.find((c) => c[0] === r[0] && c[1] === r[1] && !/fails/.test(c[3]));
        return {
          measure: `${r[0]} inference, ${r[1]} delegate, per frame${engine === "qt" ? " (host engine)" : ""}`,
          median: failed ? r[3] : num(r[3]),
          unit: failed ? "" : "ms",
          ...(ref && !failed ? { reference: "same in Debian's Chromium", referenceMedian: num(ref[3]) } : {}),
        };
      });
      const matcher = /custom matcher.*?: ([\d.]+) µs per frame/.exec(out);
      if (matcher) list.push({ measure: `custom gesture matcher per frame${engine === "qt" ? " (host engine)" : ""}`, median: num(matcher[1]), unit: "µs" });
      return list;
    },
  })),
  {
    name: "preview",
    script: "preview_latency.bench.mjs",
    args: quick ? ["--changes=8"] : [],
    parse(out) {
      const rows = [];
      const latency = /stage change -> consumer frame: median ([\d.]+) ms/.exec(out);
      if (latency) rows.push({ measure: "stage change to consumer frame", median: num(latency[1]), unit: "ms" });
      const first = /first frame after the consumer connects: (\d+) ms/.exec(out);
      if (first) rows.push({ measure: "first frame after the consumer connects (one run)", median: num(first[1]), unit: "ms" });
      return rows;
    },
  },
  {
    name: "recording",
    script: "recording.bench.mjs",
    needsHost: true,
    args: quick ? ["--seconds", "10", "--build", build] : ["--build", build],
    parse(out) {
      const phases = [...out.matchAll(/^(.+?): ([\d.]+) s wall, ([\d.]+) CPU s = (\d+)% of one core/gm)];
      const base = phases.find((p) => p[1].startsWith("painting only"));
      const rows = phases.map((p) => ({
        measure: `host CPU: ${p[1]}`,
        median: num(p[4]),
        unit: "% of a core",
        ...(p !== base && base ? { reference: "painting only", referenceMedian: num(base[4]) } : {}),
      }));
      // The same, per painted frame: steadier on a loaded machine.
      const frames = [...out.matchAll(/^CPU per animation frame: (\d+) ms, [\d.]+ × painting only: (.+)$/gm)];
      const baseFrame = frames.find((f) => f[2].startsWith("painting only"));
      for (const f of frames) {
        if (f === baseFrame || f[2].startsWith("painting only")) continue;
        rows.push({ measure: `host CPU per frame: ${f[2]}`, median: num(f[1]), unit: "ms", reference: "painting only", referenceMedian: num(baseFrame?.[1] ?? NaN) });
      }
      const clip = /^replay clip: .*longest step between frames (\d+) ms$/m.exec(out);
      if (clip) rows.push({ measure: "replay clip: longest step between frames (the join)", median: num(clip[1]), unit: "ms" });
      return rows;
    },
  },
  {
    name: "large-save",
    script: "large_save.bench.mjs",
    needsHost: true,
    args: ["--build=" + build, ...(quick ? ["--mb=100", "--runs=1"] : [])],
    parse(out) {
      const rows = [];
      const ref = /^one message, (\d+) MB \(reference\): longest main-thread stall median (\d+) ms.*longest frame gap (\d+) ms/m.exec(out);
      for (const m of out.matchAll(/^pieces, (\d+) MB: longest main-thread stall median (\d+) ms.*longest frame gap (\d+) ms, ([\d.]+) MB\/s/gm)) {
        const same = ref && ref[1] === m[1];
        rows.push({
          measure: `longest main-thread stall, ${m[1]} MB save in pieces`,
          median: num(m[2]),
          unit: "ms",
          ...(same ? { reference: `one message, ${ref[1]} MB`, referenceMedian: num(ref[2]) } : {}),
        });
        rows.push({ measure: `save throughput, ${m[1]} MB in pieces`, median: num(m[4]), unit: "MB/s" });
      }
      return rows;
    },
  },
  // The user's road (1280x720 camera, replay buffer on, both trackers), then the same pinned to two cores.
  ...[
    ["stage-rate", []],
    ["stage-rate-2-cores", ["--cores=0,1"]],
  ].map(([name, extra]) => ({
    name,
    script: "stage_rate.bench.mjs",
    needsHost: true,
    args: [`--build=${build}`, ...extra, ...(quick ? ["--seconds=5"] : [])],
    parse(out) {
      // | side | paints/s | shown/s | delivered/s | p95 gap between shown ms | long tasks % | gesture/s | face/s |
      //   encoded frames/s | CPU % | CPU ms per shown frame | load |
      const rows = tableRows(out).filter((r) => r[0].startsWith("bare") || r[0].startsWith("host"));
      const bare = rows.find((r) => r[0].startsWith("bare"));
      const host = rows.find((r) => r[0].startsWith("host, both"));
      const cores = extra.length ? ", two cores" : "";
      const list = [];
      if (bare) list.push({ measure: `stage paints/s, bare engine window painting the camera${cores}`, median: num(bare[1]), unit: "paints/s" });
      if (host) {
        const vsBare = (i) => (bare ? { reference: "bare engine window", referenceMedian: num(bare[i]) } : {});
        list.push({ measure: `stage paints/s, host${cores}`, median: num(host[1]), unit: "paints/s", ...vsBare(1) });
        list.push({ measure: `camera frames shown, host${cores}`, median: num(host[2]), unit: "per s", reference: "frames delivered", referenceMedian: num(host[3]) });
        list.push({ measure: `p95 gap between shown camera frames, host${cores}`, median: num(host[4]), unit: "ms", ...vsBare(4) });
        list.push({ measure: `host main thread in long tasks${cores}`, median: num(host[5]), unit: "%" });
        list.push({ measure: `gesture results, host${cores}`, median: num(host[6]), unit: "per s" });
        list.push({ measure: `face results, host${cores}`, median: num(host[7]), unit: "per s" });
        list.push({ measure: `stage encoder frames (replay clip and recording)${cores}`, median: num(host[8]), unit: "per s", reference: "frames delivered", referenceMedian: num(host[3]) });
        if (bare) list.push({ measure: `recording's frames a second against the bare window's shown camera frames${cores}`, median: num(host[8]), unit: "per s", reference: "bare window shown", referenceMedian: num(bare[2]) });
        list.push({ measure: `CPU per shown camera frame, all processes${cores}`, median: num(host[10]), unit: "ms", ...vsBare(10) });
        list.push({ measure: `load average at the host's start${cores}`, median: num(host[11]), unit: "" });
      }
      return list;
    },
  })),
  {
    name: "vision-hold",
    script: "vision_hold.bench.mjs",
    needsHost: true,
    args: [`--build=${build}`, ...(quick ? ["--periods=2"] : [])],
    parse(out) {
      const m = /thumbs up to fire: median (\d+) ms over (\d+) of (\d+) periods/.exec(out);
      return m ? [{ measure: `thumbs up to key fired, hold of 5 frames (${m[2]} of ${m[3]} periods fired)`, median: num(m[1]), unit: "ms" }] : [];
    },
  },
  {
    name: "host-startup",
    script: "host_startup.mjs",
    needsHost: true,
    args: [build, quick ? "3" : "7"],
    parse(out) {
      const rows = [];
      const paint = /^start-up to first paint: median (\d+) ms/m.exec(out);
      const bare = /^bare engine window start-up to first paint: median (\d+) ms/m.exec(out);
      if (paint)
        rows.push({
          measure: "host start-up to first paint",
          median: num(paint[1]),
          unit: "ms",
          ...(bare ? { reference: "bare engine window", referenceMedian: num(bare[1]) } : {}),
        });
      const brotli = /^serving (\S+) against brotli -d of its stream: ([\d.]+) ms \/ ([\d.]+) ms/m.exec(out);
      if (brotli)
        rows.push({ measure: `serve embedded ${brotli[1]} (unpack and read)`, median: num(brotli[2]), unit: "ms", reference: "brotli -d of its stream", referenceMedian: num(brotli[3]) });
      const size = /executable: .*?, (\d+) bytes/.exec(out);
      if (size) rows.push({ measure: "executable size", median: num(size[1]) / 1e6, unit: "MB" });
      // "<file key>   <stored> <unpacked> <ms>" per embedded file, under the "serve (median of runs)" heading.
      const lines = out.split("\n");
      const start = lines.findIndex((l) => l.startsWith("serve (median of runs)"));
      if (start >= 0) {
        for (const line of lines.slice(start + 1)) {
          const m = /^(\S+)\s+(\d+)\s+(\d+)\s+([\d.]+)$/.exec(line.trim());
          if (!m) break;
          rows.push({ measure: `serve embedded ${m[1]} (${(num(m[3]) / 1024).toFixed(0)} KiB)`, median: num(m[4]), unit: "ms" });
        }
      }
      return rows;
    },
  },
  {
    name: "host-memory",
    script: "host_memory.bench.mjs",
    needsHost: true,
    args: [`--build=${build}`, ...(quick ? ["--settle=10", "--samples=3"] : [])],
    parse(out) {
      // "<case>: total PSS <n> MiB" per case; the host's cases against the bare window's.
      const total = new Map([...out.matchAll(/^([\w-]+): total PSS (\d+) MiB/gm)].map((m) => [m[1], num(m[2])]));
      const refs = { "host-idle": "bare-blank", "host-camera": "bare-camera", "host-camera-no-replay": "bare-camera" };
      const rows = [];
      for (const [name, mib] of total) {
        const ref = refs[name];
        rows.push({
          measure: `PSS, all processes: ${name}`,
          median: mib,
          unit: "MiB",
          ...(ref && total.has(ref) ? { reference: ref, referenceMedian: total.get(ref) } : {}),
        });
      }
      return rows;
    },
  },
];

// Benchmarks added to bench/ later than this runner still run; their lines that name a median are shown as they are.
const known = new Set(benchmarks.map((b) => b.script));
for (const file of readdirSync(here).sort()) {
  if (!file.endsWith(".bench.mjs") || known.has(file)) continue;
  benchmarks.push({
    name: basename(file, ".bench.mjs"),
    script: file,
    args: [],
    parse: (out) =>
      out
        .split("\n")
        .filter((l) => /median/i.test(l))
        .map((l) => ({ measure: l.trim().slice(0, 90), median: "(see line)", unit: "" })),
  });
}

function run(script, args) {
  return new Promise((done) => {
    const child = spawn(process.execPath, [join(here, script), ...args], { cwd: repoRoot, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      process.stderr.write(d);
    });
    child.stderr.on("data", (d) => process.stderr.write(d));
    child.on("close", (code, signal) => done({ code, signal, out }));
  });
}

const results = new Map();
const table = [];
const started = Date.now();
for (const bench of benchmarks) {
  if (only && !only.includes(bench.name)) continue;
  if (bench.needsHost && !hostBuilt) {
    table.push({ bench: bench.name, measure: "skipped: host not built", median: "", unit: "" });
    continue;
  }
  process.stderr.write(`\n=== ${bench.name}: node bench/${bench.script} ${bench.args.join(" ")}\n`);
  const t0 = Date.now();
  const { code, signal, out } = await run(bench.script, bench.args);
  results.set(bench.name, out);
  let rows = [];
  try {
    rows = bench.parse(out, results);
  } catch (error) {
    rows = [{ measure: `output not understood: ${error.message}`, median: "", unit: "" }];
  }
  if (code !== 0) rows.push({ measure: `failed (${signal ?? `exit ${code}`}); see its output above`, median: "", unit: "" });
  else if (rows.length === 0) rows.push({ measure: "printed no figure this runner knows; see its output above", median: "", unit: "" });
  for (const row of rows) table.push({ bench: bench.name, ...row });
  process.stderr.write(`=== ${bench.name} took ${((Date.now() - t0) / 1000).toFixed(0)} s\n`);
}

const fmt = (v) => (typeof v === "number" ? (Number.isInteger(v) ? String(v) : v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(2)) : v);
const { loadavg, cpus } = await import("node:os");
console.log(
  `\nZentu benchmarks${quick ? " (--quick)" : ""}, ${new Date().toISOString()}, ${cpus().length} cores, ` +
    `load average ${loadavg()[0].toFixed(1)} at the end, ${((Date.now() - started) / 60000).toFixed(1)} min in all\n`,
);
console.log("| benchmark | measure | median | unit | reference | reference median | ratio |");
console.log("|---|---|---:|---|---|---:|---:|");
for (const r of table) {
  const ratio = typeof r.median === "number" && typeof r.referenceMedian === "number" && r.referenceMedian > 0 ? `${(r.median / r.referenceMedian).toFixed(2)}×` : "";
  console.log(`| ${r.bench} | ${r.measure} | ${fmt(r.median)} | ${r.unit} | ${r.reference ?? ""} | ${r.referenceMedian === undefined ? "" : fmt(r.referenceMedian)} | ${ratio} |`);
}
