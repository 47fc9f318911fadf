#!/usr/bin/env node
// A long take in the real host, started as the README starts it with only the devices faked (the 1280x720
// camera, a steady tone as the microphone, the replay buffer on): the host's memory (PSS of all its
// processes) every half minute while the take runs, then the time from "Stop and save" to the save dialog and
// from the answered dialog to the finished file in its place, beside the figures of the build that held the
// whole take in the page's memory.
//
//   node bench/long_take.bench.mjs [--build=build] [--minutes=10] [--every=30] [--target=DIR] [--no-take]
//                                 [--host-env=NAME=VALUE,...]
//
// --target: the folder the take is saved to (another file system than the home folder makes the save a copy).
// --no-take: the same minutes in the live view without a take, the memory alone (what the take adds is the
// difference).
// --every: seconds between two memory samples. Growth is counted from 0:30 (the replay buffer is full by
// then), as what the take added by its end and as the slope of a line fitted to every sample: one sample
// swings by tens of MiB, the fitted slope much less.
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { attachHostPage, freePort, repoRoot, sampleMemory, sleep, startXvfb, until } from "./bare_view.mjs";
import { cameraFile, cameraFlags } from "./fakeCamera.mjs";
import { hostEnvironment, parseHostEnv } from "./hostEnvironment.mjs";

const run = promisify(execFile);
const arg = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
const build = resolve(repoRoot, arg("build", "build"));
const minutes = Number(arg("minutes", "10"));
const everyS = Number(arg("every", "30"));
const noTake = process.argv.includes("--no-take");
const exe = join(build, "zentu");
if (!existsSync(exe)) throw new Error(`${exe} is missing: build the host first`);

// The build that kept every coded frame until the stop (10-minute take, same camera and tone).
const Before = { mibPerMinute: 43, stopToDialogS: 3.5, dialogToFileS: 21.9, fileMb: 197 };

const MiB = (kb) => kb / 1024;
const work = mkdtempSync(join(tmpdir(), "zentu-long-take-"));
const home = join(work, "home");
mkdirSync(join(home, "data", "app.zentu.desktop", "assets"), { recursive: true });
const target = join(arg("target", work), `long take ${process.pid}.webm`);
const tone = join(work, "tone.wav");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ar", "48000", "-ac", "1", tone]);

const xvfb = await startXvfb();
const port = await freePort();
const flags = [...cameraFlags(cameraFile("720p")), `--use-file-for-fake-audio-capture=${tone}`];
const host = spawn(exe, [], { env: { ...hostEnvironment({ display: xvfb.display, home, port, flags }), ...parseHostEnv(arg("host-env")) }, stdio: "ignore" });
const xdotool = (...args) => run("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display } });

const clock = (s) => `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;

/** What the samples from 0:30 on add by the end, and the least-squares slope through them, a minute. */
function memoryGrowth(samples) {
  const from = samples.filter((s) => s.minute >= 0.5);
  const use = from.length >= 2 ? from : samples;
  const slopeOf = (key) => {
    const n = use.length;
    const mx = use.reduce((a, s) => a + s.minute, 0) / n;
    const my = use.reduce((a, s) => a + s[key], 0) / n;
    const sxx = use.reduce((a, s) => a + (s.minute - mx) ** 2, 0);
    return sxx ? use.reduce((a, s) => a + (s.minute - mx) * (s[key] - my), 0) / sxx : 0;
  };
  const added = (key) => use.at(-1)[key] - use[0][key];
  return {
    added: added("mib"),
    anonAdded: added("anon"),
    heapAdded: added("heap"),
    slope: slopeOf("mib"),
    anonSlope: slopeOf("anon"),
    heapSlope: slopeOf("heap"),
  };
}

try {
  const { browser, page } = await attachHostPage(chromium, port);
  const status = () => page.evaluate(() => document.querySelector(".app > header .status")?.textContent ?? "");
  await page.getByRole("button", { name: "Preview" }).click({ timeout: 60_000 });
  await until("the camera", async () => !(await status()).startsWith("starting camera"), 90_000, 500);
  if (!noTake) {
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await until("the recording", () => page.getByRole("button", { name: "Stop and save" }).isVisible());
  }
  const startedAt = Date.now();
  const samples = [];
  // The page's own reading is coarse and cached; the inspector's is exact.
  const cdp = await page.context().newCDPSession(page);
  const heapOf = () => cdp.send("Runtime.getHeapUsage").then((h) => h.usedSize, () => 0);
  for (let at = 0; at <= minutes * 60; at += everyS) {
    await sleep(Math.max(0, startedAt + at * 1000 - Date.now()));
    const memory = sampleMemory(host.pid);
    const byKind = new Map();
    // By process kind, the anonymous memory: the total's share of shared pages moves whenever a process comes or goes.
    for (const p of memory.processes) byKind.set(p.kind, (byKind.get(p.kind) ?? 0) + MiB(p.anon));
    const anon = MiB(memory.processes.reduce((n, p) => n + p.anon, 0));
    const heap = (await heapOf()) / 2 ** 20;
    samples.push({ minute: at / 60, mib: MiB(memory.total), anon, heap, load: loadavg()[0] });
    const kinds = [...byKind].map(([kind, mib]) => `${kind} ${mib.toFixed(0)}`).join(", ");
    const s = samples.at(-1);
    console.log(
      `  ${clock(at)}  ${s.mib.toFixed(0).padStart(6)} MiB  anonymous ${anon.toFixed(0)}, page's JS heap ${heap.toFixed(1)}  (load ${s.load.toFixed(1)}; anonymous by process: ${kinds})`,
    );
  }
  const growth = memoryGrowth(samples);
  console.log(
    `\nmemory from 0:30 to the end (${minutes} min${noTake ? ", no take" : ""}): added ${growth.added.toFixed(1)} MiB` +
      ` (anonymous ${growth.anonAdded.toFixed(1)}, page's JS heap ${growth.heapAdded.toFixed(1)}); fitted slope ${growth.slope.toFixed(2)} MiB a minute` +
      ` (anonymous ${growth.anonSlope.toFixed(2)}, page's JS heap ${growth.heapSlope.toFixed(2)})`,
  );
  if (noTake) {
    await browser.close().catch(() => undefined);
  } else {

    // The page's thread from the stop to the saved file: every task over 50 ms is counted.
    await page.evaluate(() => {
      const w = window;
      w.__longTasks = [];
      new PerformanceObserver((list) => w.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ entryTypes: ["longtask"] });
    });
    const stopAt = Date.now();
    await page.getByRole("button", { name: "Stop and save" }).click();
    const dialog = await until("the save dialog", async () => (await xdotool("search", "--onlyvisible", "--name", "^Save As$")).stdout.trim().split("\n")[0], 120_000, 50);
    const dialogAt = Date.now();
    await xdotool("windowfocus", "--sync", dialog);
    await xdotool("key", "ctrl+a");
    await xdotool("type", "--delay", "5", target);
    const answeredAt = Date.now();
    await xdotool("key", "Return");
    await until("the saved file", async () => existsSync(target) && (await status()).startsWith("Saved"), 600_000, 50);
    const savedAt = Date.now();
    const longTasks = await page.evaluate(() => window.__longTasks);
    const size = statSync(target).size;
    const duration = Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", target], { encoding: "utf8" }));

    // Anonymous memory is what a take could hold on to; the total also counts shared file pages, whose share
    // swings by tens of MiB between two samples of the same run.
    const perMinute = growth.anonSlope;
    const fileMb = size / 1e6;
    const row = (what, now, before, unit) =>
      console.log(`${what.padEnd(34)} ${now.toFixed(2).padStart(9)} ${unit.padEnd(6)} ${before.toFixed(2).padStart(9)} ${unit.padEnd(6)} ${(now / before).toFixed(3).padStart(7)}`);
    console.log(`\nlong take: ${minutes} min, file ${fileMb.toFixed(0)} MB (${duration.toFixed(1)} s), load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
    console.log(`${"".padEnd(34)} ${"now".padStart(16)} ${"before".padStart(16)} ${"ratio".padStart(7)}`);
    row("anonymous memory from 0:30, fitted", perMinute, Before.mibPerMinute, "MiB/m");
    row("Stop and save to the dialog", (dialogAt - stopAt) / 1000, Before.stopToDialogS, "s");
    row("dialog answered to file in place", (savedAt - answeredAt) / 1000, Before.dialogToFileS, "s");
    row("  per MB of file", (savedAt - answeredAt) / fileMb, (Before.dialogToFileS * 1000) / Before.fileMb, "ms/MB");
    console.log(`page's tasks over 50 ms from the stop to the saved file: ${longTasks.length}` + (longTasks.length ? ` (longest ${Math.max(...longTasks).toFixed(0)} ms)` : ""));
    await browser.close().catch(() => undefined);
  }
} finally {
  host.kill("SIGTERM");
  await new Promise((done) => host.once("exit", done));
  xvfb.stop();
  if (existsSync(target)) rmSync(target, { force: true });
  rmSync(work, { recursive: true, force: true });
}
