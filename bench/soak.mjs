#!/usr/bin/env node
// Soak of the real host under load: a deck of eight keys firing on their own (timers with texts, counters,
// overlays and sounds; a gesture key and a face key on the fake camera; a loudness key on the fake microphone;
// a hotkey that saves the replay; a timer that starts and stops a recording), the replay buffer on, busy
// loops on every core beside it, the host started and ended again and again (its window closed, SIGTERM,
// SIGINT, and now and then an end during start-up) for --minutes in all. With --resize the window is sized
// between 1480x920 and 980x640 every two seconds of a run, as a streamer arranging the desktop does.
//   node bench/soak.mjs [--minutes=30] [--run-minutes=5] [--build=build] [--busy=CORES] [--resize]
//                       [--host-env=NAME=VALUE,...] [--host-switches=--a,--b=1]
// Counts crashes: an exit other than code 0 (a host that hangs and is killed is counted apart), a core file, a kernel line (dmesg) naming one of the host's
// threads or processes, a page process that ended abnormally (the host says so on stderr). For every core
// file it prints gdb's stack. Also prints the resident memory of the host's process tree every minute of a
// run. Not part of CI; run it in a network namespace of its own (the page dials the loopback).
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freePort, startXvfb } from "./bare_view.mjs";
import { hostEnvironment, parseHostEnv } from "./hostEnvironment.mjs";
import { toneWav } from "../scripts/screenshots-deck.mjs";

const arg = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
const repoRoot = resolve(import.meta.dirname, "..");
const minutes = Number(arg("minutes", "30"));
const runMinutes = Number(arg("run-minutes", "5"));
const buildDir = resolve(repoRoot, arg("build", "build"));
const exe = resolve(buildDir, "zentu");
const closer = resolve(buildDir, "x11-close");
const busy = Number(arg("busy", String(cpus().length)));
const extraEnv = parseHostEnv(arg("host-env", ""));
const extraSwitches = arg("host-switches", "").split(",").filter(Boolean);
const resizing = process.argv.includes("--resize");
const camera = resolve(repoRoot, "tests", "data", "video", "gestures_sequence.mjpeg");
const picture = resolve(repoRoot, "tests", "data", "photos", "thumbs-up.png");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const run = (command, args, env = {}) => spawnSync(command, args, { encoding: "utf8", env: { ...process.env, ...env } });
const kernelLines = () => {
  const out = run("dmesg", []);
  return out.status === 0 ? out.stdout.split("\n").filter(Boolean) : null;
};

const mediaUrl = (path) => "zentu-media://localhost/" + encodeURIComponent(path);

function deck(assets) {
  const png = join(assets, "thumbs-up.png");
  const wav = join(assets, "tone.wav");
  copyFileSync(picture, png);
  writeFileSync(wav, toneWav(1, 660, 440));
  const key = (slot, name, trigger, actions, cooldownMs = 0) => ({
    id: `00000000-0000-4000-8000-00000000000${slot}`,
    name,
    enabled: true,
    trigger,
    actions,
    cooldownMs,
    page: 0,
    slot,
  });
  const text = (t) => ({ type: "text", text: t, fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 800 });
  return [
    key(0, "Every second", { kind: "timer", mode: "interval", seconds: 1 }, [text("tick"), { type: "counter", counter: "ticks", op: "increment", showOnScreen: true }]),
    key(1, "Every three", { kind: "timer", mode: "interval", seconds: 3 }, [
      { type: "overlay", url: mediaUrl(png), durationMs: 1500, position: "bottom-right", widthFrac: 0.25 },
      { type: "sound", url: mediaUrl(wav), volume: 0.5 },
    ]),
    key(2, "Palm", { kind: "gesture", gesture: "Open_Palm", minConfidence: 0.5, holdFrames: 2 }, [
      { type: "effect", effect: "shake", color: "#ffffff", intensity: 0.5, durationMs: 300 },
      { type: "counter", counter: "palms", op: "increment", showOnScreen: true },
    ], 500),
    key(3, "Fist", { kind: "gesture", gesture: "Closed_Fist", minConfidence: 0.5, holdFrames: 2 }, [
      { type: "effect", effect: "flash", color: "#ff00c8", intensity: 0.6, durationMs: 200 },
    ], 500),
    key(4, "Smile", { kind: "face", expression: "smile", minScore: 0.2, holdFrames: 2 }, [text("smile")], 1000),
    key(5, "Loud", { kind: "audio", thresholdDb: -40 }, [{ type: "counter", counter: "beeps", op: "increment", showOnScreen: true }], 500),
    key(6, "Replay", { kind: "hotkey", code: "F8" }, [{ type: "replay" }], 1000),
    key(7, "Record", { kind: "timer", mode: "interval", seconds: 25 }, [{ type: "recording", command: "toggle" }]),
  ];
}

/** Resident kilobytes of a process tree, and every pid and thread id in it. */
function tree(root) {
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
  let kb = 0;
  const ids = [];
  const walk = (pid) => {
    try {
      const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
      kb += Number(line?.split(/\s+/)[1] ?? 0);
      ids.push(...readdirSync(`/proc/${pid}/task`).map(Number));
    } catch {
      // gone meanwhile
    }
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return { kb, ids };
}

const xdotool = (display, ...args) => run("xdotool", args, { DISPLAY: display }).stdout.trim();

/** Answers a save dialog (replay clip, recording) with a path in `folder`, as a user types it. */
function answerSaveDialog(display, folder, n) {
  const dialog = xdotool(display, "search", "--onlyvisible", "--name", "^Save As$").split("\n")[0];
  if (!dialog) return false;
  xdotool(display, "windowfocus", "--sync", dialog);
  xdotool(display, "key", "--clearmodifiers", "ctrl+a");
  xdotool(display, "type", "--delay", "5", join(folder, `clip-${n}.webm`));
  xdotool(display, "key", "Return");
  return true;
}

// ---- the soak

const xvfb = await startXvfb();
const display = xvfb.display;
const loops = Array.from({ length: busy }, () => spawn(process.execPath, ["-e", "for(;;){}"], { stdio: "ignore" }));
const kernelBefore = kernelLines();
let kernelSeen = kernelBefore?.length ?? 0;
console.log(
  `soak: ${minutes} min in runs of up to ${runMinutes} min, ${busy} busy loop(s) beside it, display ${display}${resizing ? ", the window resized every 2 s" : ""}` +
    (kernelBefore ? "" : " (the kernel log cannot be read here: exit status and core files only)"),
);
if (Object.keys(extraEnv).length || extraSwitches.length) console.log(`host environment ${JSON.stringify(extraEnv)} switches ${extraSwitches.join(" ")}`);

const tally = { runs: 0, clean: 0, badExits: 0, hung: 0, cores: 0, kernel: 0, pageDeaths: 0, saves: 0, hostMinutes: 0 };
const endings = ["close", "SIGTERM", "start-up", "close", "SIGINT"];
const began = Date.now();
while ((Date.now() - began) / 60_000 < minutes) {
  const n = tally.runs++;
  const ending = endings[n % endings.length];
  const home = mkdtempSync(join(tmpdir(), "zentu-soak-"));
  const appData = join(home, "data", "app.zentu.desktop");
  const assets = join(appData, "assets");
  const clips = join(home, "clips");
  mkdirSync(assets, { recursive: true });
  mkdirSync(clips, { recursive: true });
  writeFileSync(join(appData, "bindings.json"), JSON.stringify(deck(assets), null, 2));
  const flags = ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${camera}`, ...extraSwitches];
  const env = { ...hostEnvironment({ display, home, port: await freePort(), flags }), ...extraEnv };
  // Core files land in the host's working folder.
  const child = spawn("bash", ["-c", 'ulimit -c unlimited; exec "$0"', exe], { cwd: home, env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += String(d)));
  const ended = new Promise((done) => child.once("exit", (code, signal) => done({ code, signal })));
  let exit = null;
  void ended.then((e) => (exit = e));
  const ids = new Set();
  const started = Date.now();
  const runMs = ending === "start-up" ? (n % 7) * 300 : runMinutes * 60_000;
  let lastMinute = 0;
  let saves = 0;
  if (ending === "start-up") {
    // Timed from the moment the program catches SIGTERM: before that it is not yet running its own code.
    const catches = () => {
      try {
        const mask = /SigCgt:\s*([0-9a-f]+)/.exec(readFileSync(`/proc/${child.pid}/status`, "utf8"))?.[1] ?? "0";
        return ((BigInt(`0x${mask}`) >> 14n) & 1n) === 1n;
      } catch {
        return false;
      }
    };
    while (exit === null && !catches() && Date.now() - started < 60_000) await sleep(10);
    await sleep(runMs);
  }
  while (ending !== "start-up" && exit === null && Date.now() - started < runMs && (Date.now() - began) / 60_000 < minutes + 0.1) {
    await sleep(2000);
    for (const id of tree(child.pid).ids) ids.add(id);
    if (answerSaveDialog(display, clips, saves)) saves++;
    if (Math.floor((Date.now() - started) / 10_000) % 3 === 1) xdotool(display, "key", "F8");
    if (resizing) {
      const win = xdotool(display, "search", "--onlyvisible", "--pid", String(child.pid), "--name", "^Zentu$").split("\n")[0];
      const big = Math.floor((Date.now() - started) / 2000) % 2 === 0;
      if (win) xdotool(display, "windowsize", win, big ? "1480" : "980", big ? "920" : "640");
    }
    const minute = Math.floor((Date.now() - started) / 60_000);
    if (minute > lastMinute) {
      lastMinute = minute;
      console.log(`  run ${n + 1} minute ${minute}: ${(tree(child.pid).kb / 1024).toFixed(0)} MiB resident`);
      for (const f of readdirSync(clips)) rmSync(join(clips, f), { force: true });
    }
  }
  // End it as this run says; a window that first finishes a recording asks for its save dialog.
  if (exit === null) {
    const end = () => {
      if (ending === "close") {
        const win = xdotool(display, "search", "--onlyvisible", "--pid", String(child.pid), "--name", "^Zentu$").split("\n")[0];
        if (win) return void run(closer, [win], { DISPLAY: display });
      }
      child.kill(ending === "SIGINT" ? "SIGINT" : "SIGTERM");
    };
    end();
    // A close that comes while a save dialog is open is not heard: ask again, as a user would.
    const deadline = Date.now() + 60_000;
    for (let i = 1; exit === null && Date.now() < deadline; i++) {
      await sleep(500);
      if (answerSaveDialog(display, clips, saves)) saves++;
      if (ending === "close" && i % 10 === 0) end();
    }
    if (exit === null) {
      // Where it hangs: whether its window is still there, and the main thread's stack.
      const win = xdotool(display, "search", "--onlyvisible", "--pid", String(child.pid), "--name", ".").split("\n").filter(Boolean);
      const names = win.map((w) => xdotool(display, "getwindowname", w));
      const bt = run("gdb", ["-batch", "-nx", "-p", String(child.pid), "-ex", "thread 1", "-ex", "bt 25"]).stdout;
      console.log(`    no end: windows ${JSON.stringify(names)}; main thread:\n${bt.split("\n").filter((l) => /^#/.test(l)).map((l) => `      ${l.slice(0, 160)}`).join("\n")}`);
      child.kill("SIGKILL");
      await ended;
      exit = { code: null, signal: "SIGKILL (no end within 60 s)" };
    }
  }
  tally.hostMinutes += (Date.now() - started) / 60_000;
  tally.saves += saves;
  const deaths = (stderr.match(/the page's process ended abnormally/g) ?? []).length;
  tally.pageDeaths += deaths;
  const cores = readdirSync(home).filter((f) => /^core(\.\d+)?$/.test(f));
  const clean = exit.code === 0 && cores.length === 0 && deaths === 0;
  // A host that had to be killed hung rather than crashed; it is counted apart.
  if (String(exit.signal).startsWith("SIGKILL (")) tally.hung++;
  else if (exit.code !== 0) tally.badExits++;
  console.log(
    `run ${n + 1} (${ending}): ${((Date.now() - started) / 1000).toFixed(0)} s, exit ${exit.code ?? exit.signal}` +
      `${deaths ? `, ${deaths} page process death(s)` : ""}${cores.length ? `, ${cores.length} core file(s)` : ""}, ${saves} save(s)`,
  );
  if (!clean) console.log(stderr.split("\n").filter((l) => /abnormal|fault|error|Error|crash/.test(l)).slice(-8).map((l) => `    ${l}`).join("\n"));
  for (const core of cores) {
    tally.cores++;
    const what = run("file", [join(home, core)]).stdout;
    const program = /execfn: '([^']+)'/.exec(what)?.[1] ?? exe;
    const bt = run("gdb", ["-batch", "-nx", "-ex", "thread apply all bt 12", program, join(home, core)]).stdout;
    // The crashing thread comes first in a core's thread list; gdb's thread announcements are left out.
    const lines = bt.split("\n").filter((l) => !/^\[(New LWP|New Thread|Thread debugging|Current thread)/.test(l));
    const first = lines.join("\n").split(/\nThread /).slice(0, 2).join("\nThread ");
    // Kept beside the run's folder, which is removed.
    const kept = join(tmpdir(), "zentu-soak-cores");
    mkdirSync(kept, { recursive: true });
    copyFileSync(join(home, core), join(kept, `core-run${n + 1}-${Date.now()}`));
    console.log(`    core ${core} of ${program} (kept in ${kept}):\n${first.split("\n").slice(0, 30).map((l) => `      ${l}`).join("\n")}`);
  }
  if (kernelBefore) {
    const now = kernelLines() ?? [];
    const fresh = now.slice(kernelSeen);
    kernelSeen = now.length;
    const ours = fresh.filter((l) => [...(l.matchAll(/\[(\d+)\]/g))].some((m) => ids.has(Number(m[1]))));
    tally.kernel += ours.length;
    for (const l of ours) console.log(`    kernel: ${l}`);
  }
  if (clean) tally.clean++;
  await sleep(500);
  rmSync(home, { recursive: true, force: true });
}

for (const loop of loops) loop.kill();
xvfb.stop();
const hours = tally.hostMinutes / 60;
const crashes = tally.badExits + tally.pageDeaths;
console.log(
  `\n${tally.runs} run(s), ${tally.hostMinutes.toFixed(1)} min of host time: ${tally.clean} clean; crashed exits: ${tally.badExits}; not ended within 60 s: ${tally.hung}; ` +
    `page process deaths: ${tally.pageDeaths}; core files: ${tally.cores}; kernel lines: ${tally.kernel}; saves answered: ${tally.saves}`,
);
console.log(`crashes (crashed exits + page process deaths): ${crashes}, ${(crashes / Math.max(hours, 1e-9)).toFixed(1)} per hour of host time`);
