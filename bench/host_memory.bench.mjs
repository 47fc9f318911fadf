// Memory of the host against a bare engine window, side by side on one machine: the proportional set size
// (PSS) of every process each program starts, and where it goes inside each process.
//
//   node bench/host_memory.bench.mjs [--build=build] [--settle=25] [--samples=5] [--only=bare-camera,host-camera]
//                                    [--camera=720p|480p]            the fake camera: 1280x720 (default) or the 640x480 clip
//                                    [--host-env=NAME=VALUE,...]   extra environment for the host (to try settings)
//                                    [--host-switches=--a,--b=1]    extra engine switches for the host (the same)
//
// Cases, each started fresh under a display of its own:
//   bare-blank    the bare window (bench/vision.bench.qtview.cpp) showing a page with a heading
//   bare-camera   the bare window painting the fake camera onto a 1280x720 canvas every animation frame
//   host-idle     the host with no camera device (its deck has a gesture key and a face key)
//   host-camera   the host with the fake camera and the same deck, so both trackers run
//   host-camera-no-replay  the same with the replay buffer switched off in the settings, to tell its share
// Each case waits until its page is up (the host's camera cases until both trackers answer), lets it settle,
// then takes samples two seconds apart and keeps the one with the median total. PSS splits shared pages between the processes that map them, so the totals add up.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import {
  buildBareView,
  freePort,
  hostOwnSwitches,
  median,
  repoRoot,
  sampleMemory,
  sleep,
  startPageServer,
  startXvfb,
} from "./bare_view.mjs";
import { cameraFile, cameraFlags } from "./fakeCamera.mjs";
import { connect, seedDeck } from "./hostDeck.mjs";
import { hostEnvironment, parseHostEnv } from "./hostEnvironment.mjs";

const arg = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const build = resolve(repoRoot, arg("build") ?? "build");
const settleMs = Number(arg("settle") ?? 25) * 1000;
const samples = Number(arg("samples") ?? 5);
const only = arg("only")?.split(",");
const hostEnv = parseHostEnv(arg("host-env"));
const hostSwitches = (arg("host-switches") ?? "").split(",").filter(Boolean);
const exe = join(build, "zentu");
if (!existsSync(exe)) throw new Error(`${exe} is missing: build the host first`);

// The fake camera and microphone; the host and the bare window both answer the permission prompt themselves.
const cameraSwitches = cameraFlags(cameraFile(arg("camera") ?? "720p"));

const MiB = (kb) => kb / 1024;
const fmt = (kb) => MiB(kb).toFixed(0).padStart(6);

async function firstPage(browser, match = () => true) {
  for (let i = 0; i < 300; i++) {
    const page = browser.contexts()[0]?.pages().find((p) => match(p.url()));
    if (page) return page;
    await sleep(100);
  }
  throw new Error("no page");
}

/** The page's main-thread JavaScript heap, through the DevTools protocol (nothing when it cannot say). */
async function jsHeap(page) {
  try {
    const session = await page.context().newCDPSession(page);
    const { usedSize, totalSize } = await session.send("Runtime.getHeapUsage");
    await session.detach();
    return { usedSize, totalSize };
  } catch {
    return null;
  }
}

const workerAnswers = `(() => {
  const answers = (window.__answers = {});
  const NativeWorker = window.Worker;
  window.Worker = function (url, options) {
    const worker = new NativeWorker(url, options);
    const name = (options && options.name) || "worker";
    worker.addEventListener("message", (e) => { if (e.data && e.data.type === "result") answers[name] = (answers[name] || 0) + 1; });
    return worker;
  };
  window.Worker.prototype = NativeWorker.prototype;
})();`;

async function runCase(name, pages) {
  const x = await startXvfb();
  const home = mkdtempSync(join(tmpdir(), "zentu-bench-mem-"));
  const port = await freePort();
  const bare = name.startsWith("bare");
  const withCamera = name.includes("camera");
  const switches = [...(withCamera ? cameraSwitches : []), ...(bare ? hostOwnSwitches : hostSwitches)];
  const env = hostEnvironment({ display: x.display, home, port, flags: switches });
  let program;
  if (bare) {
    env.BENCH_URL = `${pages.url}/${withCamera ? "camera" : "blank"}`;
    program = spawn(buildBareView(), [], { env, stdio: "ignore" });
  } else {
    seedDeck(home);
    program = spawn(exe, [], { env: { ...env, ...hostEnv }, stdio: "ignore" });
  }
  let browser;
  try {
    browser = await connect(port);
    const page = await firstPage(browser, (url) => !bare || url.startsWith(pages.url));
    if (bare && withCamera) await page.waitForFunction(() => window.paints > 30, null, { timeout: 60_000 });
    else if (bare) await page.waitForSelector("h1", { timeout: 60_000 });
    else await page.waitForSelector(".app > header", { timeout: 60_000 });
    if (!bare && withCamera) {
      // Counts the vision workers' answers from the page's next load on: the case settles once both trackers
      // run, since their runtimes and models are part of what it measures.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Page.enable");
      await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: workerAnswers });
      if (name.endsWith("no-replay")) await page.evaluate(() => localStorage.setItem("zentu.replayEnabled", "0"));
      await page.reload();
      await page.waitForSelector(".app > header", { timeout: 60_000 });
      await page.waitForFunction(
        () => ["zentu-gesture", "zentu-face"].every((name) => (window.__answers?.[name] ?? 0) > 3),
        null,
        { timeout: 300_000, polling: 500 },
      );
    }
    await sleep(settleMs);
    const taken = [];
    for (let i = 0; i < samples; i++) {
      taken.push(sampleMemory(program.pid));
      await sleep(2000);
    }
    const mid = median(taken.map((s) => s.total));
    const sample = taken.find((s) => s.total === mid);
    sample.heap = await jsHeap(page);
    sample.spread = [Math.min(...taken.map((s) => s.total)), Math.max(...taken.map((s) => s.total))];
    return sample;
  } finally {
    await browser?.close().catch(() => undefined);
    program.kill("SIGKILL");
    await new Promise((done) => (program.exitCode !== null ? done() : program.once("exit", done)));
    x.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

function report(name, sample) {
  console.log(`\n${name}: total PSS ${MiB(sample.total).toFixed(0)} MiB (samples ${sample.spread.map((v) => MiB(v).toFixed(0)).join("-")} MiB)`);
  console.log(`  ${"process".padEnd(26)} ${"PSS".padStart(6)} ${"anon".padStart(6)} ${"file".padStart(6)} ${"shmem".padStart(6)}  MiB`);
  const byKind = [...sample.processes].sort((a, b) => b.pss - a.pss);
  for (const p of byKind) {
    console.log(`  ${p.kind.padEnd(26)} ${fmt(p.pss)} ${fmt(p.anon)} ${fmt(p.file)} ${fmt(p.shmem)}`);
    const parts = [...p.breakdown].sort((a, b) => b[1] - a[1]).filter(([, kb]) => kb >= 1024);
    for (const [what, kb] of parts) console.log(`      ${what.padEnd(44)} ${fmt(kb)}`);
  }
  if (sample.heap)
    console.log(`  page main-thread JavaScript heap: ${MiB(sample.heap.usedSize / 1024).toFixed(1)} MiB used of ${MiB(sample.heap.totalSize / 1024).toFixed(1)}`);
}

const cases = ["bare-blank", "bare-camera", "host-idle", "host-camera", "host-camera-no-replay"].filter((c) => !only || only.includes(c));
const pages = await startPageServer();
const results = new Map();
if (Object.keys(hostEnv).length) console.log(`host environment added: ${JSON.stringify(hostEnv)}`);
console.log(`load average at start: ${loadavg().map((l) => l.toFixed(1)).join(" ")} (8 cores shared; compare within one run)`);
try {
  for (const name of cases) {
    const sample = await runCase(name, pages);
    results.set(name, sample);
    report(name, sample);
  }
} finally {
  await pages.close();
}

console.log("");
const ratio = (a, b) => (results.has(a) && results.has(b) ? results.get(a).total / results.get(b).total : null);
for (const [host, ref] of [
  ["host-camera", "bare-camera"],
  ["host-idle", "bare-blank"],
]) {
  const r = ratio(host, ref);
  if (r !== null)
    console.log(`memory ratio ${host} / ${ref}: ${r.toFixed(2)} (${MiB(results.get(host).total).toFixed(0)} / ${MiB(results.get(ref).total).toFixed(0)} MiB PSS)`);
}
