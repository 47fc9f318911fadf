#!/usr/bin/env node
// From a change of a page key to the host's copy of it on disk, in the real host started as the README starts
// it with only the devices faked (the 1280x720 camera, a steady tone), in the live view with a take running and
// busy loops on every core, as a game beside the stream would run.
//
//   node bench/storage_copy.bench.mjs [--build=build] [--changes=40] [--no-load]
//
// Each change is a counter written in the page (as a counter action writes it), timed on the page's clock;
// the moment its text is in the copy's file is seen through a watch on the host's state folder (the file is
// replaced by a rename), read on the same machine's clock. Prints the median, the 95th percentile and the
// largest of the delays, and the load average.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, watch } from "node:fs";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { attachHostPage, freePort, repoRoot, sleep, startXvfb, until } from "./bare_view.mjs";
import { cameraFile, cameraFlags } from "./fakeCamera.mjs";
import { hostEnvironment } from "./hostEnvironment.mjs";

const arg = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
const build = resolve(repoRoot, arg("build", "build"));
const changes = Number(arg("changes", "40"));
const loaded = !process.argv.includes("--no-load");
const exe = join(build, "zentu");
if (!existsSync(exe)) throw new Error(`${exe} is missing: build the host first`);

const work = mkdtempSync(join(tmpdir(), "zentu-storage-copy-"));
const home = join(work, "home");
mkdirSync(join(home, "data", "app.zentu.desktop", "assets"), { recursive: true });
const state = join(home, ".local", "state", "app.zentu.desktop");
const copyFile = join(state, "local-storage.json");
const tone = join(work, "tone.wav");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ar", "48000", "-ac", "1", tone]);

const xvfb = await startXvfb();
const port = await freePort();
const flags = [...cameraFlags(cameraFile("720p")), `--use-file-for-fake-audio-capture=${tone}`];
const host = spawn(exe, [], { env: hostEnvironment({ display: xvfb.display, home, port, flags }), stdio: "ignore" });
const loops = [];

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

try {
  const { page } = await attachHostPage(chromium, port);
  await page.getByRole("button", { name: "Preview" }).click({ timeout: 60_000 });
  await page.getByRole("button", { name: "Record", exact: true }).click({ timeout: 60_000 });
  await until("the recording", () => page.getByRole("button", { name: "Stop and save" }).isVisible());
  if (loaded) for (let i = 0; i < availableParallelism(); i++) loops.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  await sleep(5000);

  mkdirSync(state, { recursive: true });
  const delays = [];
  for (let n = 1; n <= changes; n++) {
    const text = JSON.stringify({ bench: n, run: process.pid });
    let seen = 0;
    const watcher = watch(state, () => {
      if (seen) return;
      try {
        if (readFileSync(copyFile, "utf8").includes(JSON.stringify(text).slice(1, -1))) seen = Date.now();
      } catch {
        // between the temporary file and the rename
      }
    });
    const setAt = await page.evaluate((t) => {
      const at = Date.now();
      localStorage.setItem("zentu.counters", t);
      return at;
    }, text);
    await until(`change ${n} on disk`, async () => seen, 30_000).finally(() => watcher.close());
    delays.push(seen - setAt);
    await sleep(300 + Math.random() * 700);
  }
  delays.sort((a, b) => a - b);
  console.log(
    `change to disk over ${changes} changes${loaded ? `, a take running and ${loops.length} busy loops` : ", a take running"}: ` +
      `median ${quantile(delays, 0.5)} ms, 95th percentile ${quantile(delays, 0.95)} ms, largest ${delays[delays.length - 1]} ms ` +
      `(load average ${loadavg()[0].toFixed(1)})`,
  );
} finally {
  for (const loop of loops) loop.kill("SIGKILL");
  host.kill("SIGKILL");
  await xvfb.stop?.();
  rmSync(work, { recursive: true, force: true });
}
