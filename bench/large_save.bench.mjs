#!/usr/bin/env node
// The page's thread while a large file goes to the host: the desktop store's piecewise write (slices of the
// blob, encoded by the browser's file reader, one bounded message each) against the single-message write of
// the whole file as one Base64 text, in the real test host under Xvfb. A long-task observer and a frame
// clock run in the page during each save; the figures are the longest task, the number of tasks over 50 ms
// and the longest gap between two display frames, with the throughput.
//
//   node bench/large_save.bench.mjs [--build=DIR] [--mb=500] [--reference-mb=30] [--runs=3] [--piece-kib=N]
//
// --piece-kib writes through the piece writer with pieces of N KiB instead of the store's own size.
//
// The single-message write cannot carry more than a few hundred MB at all (the engine's string limit), so
// it is measured at --reference-mb and the piecewise write at both sizes; the ratio compares equal sizes.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build as viteBuild } from "vite";

const repoRoot = resolve(import.meta.dirname, "..");
const arg = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
const buildDir = resolve(repoRoot, arg("build", "build"));
const bigMb = Number(arg("mb", "500"));
const refMb = Number(arg("reference-mb", "30"));
const runs = Number(arg("runs", "3"));
const pieceKib = Number(arg("piece-kib", "0"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const port = server.address().port;
      server.close(() => done(port));
    });
    server.on("error", fail);
  });
}

async function bundleStore() {
  const dir = mkdtempSync(join(tmpdir(), "zentu-bench-save-"));
  const entry = join(dir, "entry.ts");
  writeFileSync(
    entry,
    `export { DesktopStore, realHostServices } from ${JSON.stringify(resolve(repoRoot, "app/storage/desktopStore.ts"))};\n` +
      `export { writeBlobInPieces, PieceBytes } from ${JSON.stringify(resolve(repoRoot, "app/storage/pieceWriter.ts"))};\n`,
  );
  try {
    const out = await viteBuild({
      configFile: false,
      logLevel: "silent",
      root: dir,
      build: { write: false, minify: false, target: "chrome102", lib: { entry, formats: ["iife"], name: "BenchStore", fileName: () => "s.js" } },
    });
    const chunk = (Array.isArray(out) ? out : [out])[0].output.find((o) => o.type === "chunk");
    return chunk.code + "\n;window.BenchStore = BenchStore;";
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

let display = process.env.DISPLAY;
let xvfb = null;
if (!display) {
  display = ":13";
  xvfb = spawn("Xvfb", [display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
  await sleep(1000);
}
const home = mkdtempSync(join(tmpdir(), "zentu-bench-save-home-"));
const port = await freePort();
const host = spawn(join(buildDir, "zentu-test-host"), [], {
  env: {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    QT_QPA_PLATFORM: "xcb",
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
  },
  stdio: "ignore",
});

let browser;
try {
  for (let i = 0; i < 300 && !browser; i++) {
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
    if (!browser) await sleep(100);
  }
  let page;
  for (let i = 0; i < 200 && !page; i++) {
    page = browser.contexts()[0]?.pages()[0];
    if (!page) await sleep(100);
  }
  await page.waitForSelector('#root[data-ready="1"]', { timeout: 30_000 });
  await page.evaluate(await bundleStore());
  await page.evaluate(`(() => {
    window.benchStore = new BenchStore.DesktopStore();
    window.benchFile = (mb) => {
      const piece = new Uint8Array(1 << 20);
      let blob = new Blob([]);
      for (let i = 0; i < mb; i++) { piece.fill(i & 255); blob = new Blob([blob, piece]); }
      return blob;
    };
    // Watches the page's thread while 'run' goes on: tasks over 50 ms and gaps between display frames.
    window.watchThread = async (run) => {
      const tasks = [];
      const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) tasks.push(e.duration); });
      observer.observe({ entryTypes: ["longtask"] });
      let last = performance.now(), gap = 0, going = true;
      const frame = (t) => { gap = Math.max(gap, t - last); last = t; if (going) requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      const start = performance.now();
      await run();
      const ms = performance.now() - start;
      going = false;
      await new Promise((r) => setTimeout(r, 1000));
      for (const e of observer.takeRecords()) tasks.push(e.duration);
      observer.disconnect();
      return { ms, longest: tasks.length ? Math.max(...tasks) : 0, over50: tasks.length, gap };
    };
  })()`);

  const measure = (how, mb) =>
    page.evaluate(
      async ([how, mb, pieceKib]) => {
        const blob = window.benchFile(mb);
        await window.benchStore.ensureAssetsFolder();
        const result = await window.watchThread(async () => {
          if (how === "pieces" && pieceKib > 0)
            await BenchStore.writeBlobInPieces(BenchStore.realHostServices, "assets/bench.bin", "appData", blob, pieceKib * 1024);
          else if (how === "pieces") await window.benchStore.uploadMedia(new File([blob], "bench.bin"));
          else await BenchStore.realHostServices.writeFile("assets/bench.bin", new Uint8Array(await blob.arrayBuffer()), "appData");
        });
        return result;
      },
      [how, mb, pieceKib],
    );

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const cases = [
    { label: `one message, ${refMb} MB (reference)`, how: "whole", mb: refMb },
    { label: `pieces, ${refMb} MB`, how: "pieces", mb: refMb },
    { label: `pieces, ${bigMb} MB`, how: "pieces", mb: bigMb },
  ];
  const figures = new Map();
  for (const c of cases) {
    const got = [];
    for (let r = 0; r < runs; r++) got.push(await measure(c.how, c.mb));
    const f = {
      longest: median(got.map((g) => g.longest)),
      over50: median(got.map((g) => g.over50)),
      gap: median(got.map((g) => g.gap)),
      mbps: median(got.map((g) => (c.mb / g.ms) * 1000)),
    };
    figures.set(c, f);
    console.log(
      `${c.label}: longest main-thread stall median ${f.longest.toFixed(0)} ms, tasks over 50 ms ${f.over50}, longest frame gap ${f.gap.toFixed(0)} ms, ${f.mbps.toFixed(1)} MB/s (${runs} runs)`,
    );
  }
  const [ref, small, big] = cases.map((c) => figures.get(c));
  console.log("");
  console.log(`piece size: ${pieceKib > 0 ? pieceKib : (await page.evaluate("BenchStore.PieceBytes")) / 1024} KiB`);
  console.log("| save | longest task (ms) | tasks > 50 ms | longest frame gap (ms) | MB/s |");
  console.log("|---|---|---|---|---|");
  for (const c of cases) {
    const f = figures.get(c);
    console.log(`| ${c.label} | ${f.longest.toFixed(0)} | ${f.over50} | ${f.gap.toFixed(0)} | ${f.mbps.toFixed(1)} |`);
  }
  console.log("");
  console.log(`frame gap, pieces / one message at ${refMb} MB: ${(small.gap / Math.max(1, ref.gap)).toFixed(3)}`);
  console.log(`throughput, pieces / one message at ${refMb} MB: ${(small.mbps / ref.mbps).toFixed(2)}`);
  console.log(`longest main-thread stall during a ${bigMb} MB save: ${big.longest.toFixed(0)} ms (frame gap ${big.gap.toFixed(0)} ms)`);
  try {
    console.log(`load average while measuring: ${execFileSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).trim()}`);
  } catch {
    // not on Linux
  }
} finally {
  await browser?.close().catch(() => undefined);
  host.kill("SIGTERM");
  await sleep(1000);
  xvfb?.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
