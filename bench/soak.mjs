#!/usr/bin/env node
// Soak of the real host: the replay buffer on and a key firing every second (a one-second timer with a
// banner and a counter), with the fake camera, for --minutes (default 60). Prints the resident memory of the
// host and its engine processes every minute, then the growth from the first minute to the last.
//   node bench/soak.mjs [--minutes=60] [--build=build]        (not part of CI)
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const arg = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split("=")[1] ?? fallback;
const repoRoot = resolve(import.meta.dirname, "..");
const minutes = Number(arg("minutes", "60"));
const exe = resolve(repoRoot, arg("build", "build"), "zentu");
const camera = resolve(repoRoot, "tests", "data", "video", "gestures_sequence.mjpeg");
const display = process.env.DISPLAY ?? ":43";

let xvfb = null;
if (!process.env.DISPLAY) {
  xvfb = spawn("Xvfb", [display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
  await new Promise((r) => setTimeout(r, 1500));
}

const home = mkdtempSync(join(tmpdir(), "zentu-soak-"));
const data = join(home, "data", "app.zentu.desktop");
mkdirSync(join(data, "assets"), { recursive: true });
const key = {
  id: "00000000-0000-4000-8000-000000000001",
  name: "Every second",
  enabled: true,
  trigger: { kind: "timer", mode: "interval", seconds: 1 },
  actions: [
    { type: "text", text: "tick", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 800 },
    { type: "counter", counter: "ticks", op: "increment", showOnScreen: true },
  ],
  cooldownMs: 0,
  page: 0,
  slot: 0,
};
writeFileSync(join(data, "bindings.json"), JSON.stringify([key], null, 2));

const child = spawn(exe, [], {
  stdio: "ignore",
  env: {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    QTWEBENGINE_DISABLE_SANDBOX: process.env.QTWEBENGINE_DISABLE_SANDBOX ?? "1",
    // The fake camera and microphone only: the host answers the permission request itself.
    QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-video-capture=${camera}`,
  },
});

/** Resident kilobytes of a process and all its descendants. */
function treeRssKb(root) {
  const children = new Map();
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const ppid = Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const walk = (pid) => {
    try {
      const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
      total += Number(line?.split(/\s+/)[1] ?? 0);
    } catch {
      // gone meanwhile
    }
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return total;
}

const samples = [];
for (let m = 1; m <= minutes; m++) {
  await new Promise((r) => setTimeout(r, 60_000));
  if (child.exitCode !== null) {
    console.log(`host ended early with code ${child.exitCode}`);
    break;
  }
  const mb = treeRssKb(child.pid) / 1024;
  samples.push(mb);
  console.log(`minute ${String(m).padStart(3)}  ${mb.toFixed(1)} MiB`);
}
child.kill("SIGTERM");
await new Promise((r) => setTimeout(r, 3000));
if (xvfb) xvfb.kill();
spawnSync("sync");
rmSync(home, { recursive: true, force: true });
if (samples.length >= 2) {
  const growth = samples[samples.length - 1] - samples[0];
  console.log(`resident memory: first minute ${samples[0].toFixed(1)} MiB, last ${samples.at(-1).toFixed(1)} MiB, growth ${growth.toFixed(1)} MiB`);
  console.log("the replay buffer holds about 30 s of stage at 6 Mbit/s (~25 MB); growth well beyond it is a leak");
}
