// Shared by the host benchmarks: the reference (a bare Qt WebEngine window, the host's own engine, showing a
// page of a local server), the process tree of a started program, and where each process's memory goes.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";

export const repoRoot = resolve(import.meta.dirname, "..");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const camera = resolve(repoRoot, "tests", "data", "video", "gestures_sequence.mjpeg");

export const freePort = () =>
  new Promise((done) => {
    const s = createNetServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

/** Waits until `probe` answers something (a throw counts as nothing yet), looking every `everyMs`. */
export async function until(what, probe, timeoutMs = 120_000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

/** The started host's page over its DevTools endpoint, once the app's header is drawn. */
export async function attachHostPage(chromium, port) {
  const browser = await until("the DevTools endpoint", () => chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }));
  const page = await until("the page", async () => browser.contexts()[0]?.pages()[0]);
  await page.waitForSelector(".app > header", { timeout: 120_000 });
  return { browser, page };
}

/** The switches the host gives its engine itself; the reference gets the same, so only the page differs. */
export const hostOwnSwitches = ["--ignore-gpu-blocklist", "--autoplay-policy=no-user-gesture-required"];

/** Builds the bare window (bench/vision.bench.qtview.cpp) once per work folder; answers its path. */
export function buildBareView(work = join(tmpdir(), "zentu-bench-bare")) {
  mkdirSync(work, { recursive: true });
  const exe = join(work, "qtview");
  const source = resolve(import.meta.dirname, "vision.bench.qtview.cpp");
  if (existsSync(exe) && statSync(exe).mtimeMs >= statSync(source).mtimeMs) return exe;
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "Qt6WebEngineWidgets", "Qt6Widgets"], { encoding: "utf8" });
  if (flags.status !== 0) throw new Error("pkg-config found no Qt6WebEngineWidgets");
  const cc = spawnSync(
    "g++",
    ["-std=c++17", "-fPIC", "-O1", source, "-o", exe, ...flags.stdout.trim().split(/\s+/)],
    { encoding: "utf8" },
  );
  if (cc.status !== 0) throw new Error("building the bare Qt view failed:\n" + cc.stderr);
  return exe;
}

const BlankPage = `<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head><body><h1>bare</h1></body></html>`;
// The camera painted onto a 1280x720 canvas every animation frame, as the stage does with nothing over it.
const CameraPage = `<!doctype html><html><head><meta charset="utf-8"><title>bare camera</title></head><body>
<h1>bare camera</h1><canvas width="1280" height="720"></canvas><script>
const canvas = document.querySelector("canvas");
const ctx = canvas.getContext("2d");
const video = document.createElement("video");
video.muted = true;
window.paints = 0;
navigator.mediaDevices.getUserMedia({ video: true, audio: true }).then((stream) => {
  video.srcObject = stream;
  return video.play();
}).then(() => {
  const paint = () => {
    ctx.drawImage(video, 0, 0, 1280, 720);
    window.paints += 1;
    requestAnimationFrame(paint);
  };
  requestAnimationFrame(paint);
}, (error) => { document.title = "camera failed: " + error; });
</script></body></html>`;

/** A local server for the reference pages: "/blank" and "/camera". */
export async function startPageServer() {
  const server = createServer((req, res) => {
    const body = req.url === "/camera" ? CameraPage : BlankPage;
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

/** Every descendant of `pid` (its engine's processes), the process itself first. */
export function processTree(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(Number(name), ppid);
    } catch {
      // ended meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

/** What a process is: "host" for the program itself, else the engine's process type. */
export function processKind(pid, rootPid) {
  if (pid === rootPid) return "host";
  let args = [];
  try {
    args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  } catch {
    return "gone";
  }
  const type = args.find((a) => a.startsWith("--type="))?.slice(7) ?? basename(args[0] ?? "?");
  const sub = args.find((a) => a.startsWith("--utility-sub-type="))?.slice(19);
  if (type === "utility" && sub) return `utility (${sub.split(".").pop()})`;
  if (type === "zygote") {
    // The engine forks its renderers from the zygote; they keep its command line.
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const parent = readFileSync(`/proc/${ppid}/cmdline`, "utf8");
      if (parent.includes("--type=zygote")) return "renderer";
    } catch {
      // ended meanwhile
    }
    return "zygote";
  }
  return type;
}

const MiBkb = 1024; // smaps counts in kB

/** The kind of one run of address-contiguous anonymous mappings, by the size the engine reserved for it. */
function anonymousKind(sizeKb, executable) {
  if (executable) return "compiled code (JavaScript, WebAssembly)";
  // V8 reserves 10 GiB of address space for each WebAssembly memory (guard regions included).
  if (sizeKb % (10240 * MiBkb) === 0) return "wasm memories";
  // The JavaScript heap lives in one 4 GiB pointer cage; the engine's partitions in 16 GiB pools.
  if (sizeKb === 4096 * MiBkb) return "JavaScript heap";
  if (sizeKb % (16384 * MiBkb) === 0) return "engine partitions (array buffers, DOM, strings)";
  return "malloc arenas and other anonymous";
}

/**
 * Where one process's proportional set size goes, in kB, by kind of mapping. Anonymous mappings are taken in
 * runs of neighbours (a reservation is split into several mappings by its protections), and a run's size
 * tells the heaps apart.
 */
export function smapsBreakdown(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return null;
  }
  const maps = [];
  const header = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/;
  for (const line of text.split("\n")) {
    const h = header.exec(line);
    if (h) maps.push({ start: parseInt(h[1], 16), end: parseInt(h[2], 16), perms: h[3], name: h[4].trim(), pss: 0 });
    else if (line.startsWith("Pss:")) maps[maps.length - 1].pss = Number(line.split(/\s+/)[1]);
  }
  const out = new Map();
  const add = (what, kb) => kb > 0 && out.set(what, (out.get(what) ?? 0) + kb);
  for (let i = 0; i < maps.length; i++) {
    const m = maps[i];
    const name = m.name;
    if (name === "") {
      if (m.perms.includes("x")) {
        add(anonymousKind(0, true), m.pss);
        continue;
      }
      // A run of neighbouring anonymous, non-executable mappings: one reservation (or several touching).
      let end = m.end;
      let pss = m.pss;
      let j = i + 1;
      while (j < maps.length && maps[j].name === "" && maps[j].start === end && !maps[j].perms.includes("x")) {
        end = maps[j].end;
        pss += maps[j].pss;
        j++;
      }
      add(anonymousKind((end - m.start) / 1024, false), pss);
      i = j - 1;
      continue;
    }
    let what;
    if (name === "[heap]") what = "malloc main heap";
    else if (name.startsWith("[stack")) what = "stacks";
    else if (name.startsWith("/dev/shm") || name.startsWith("/memfd:") || name.startsWith("/SYSV") || name.includes("(deleted)")) what = "shared memory (frames, buffers)";
    else if (name.startsWith("/")) {
      const file = basename(name);
      if (/^libQt6WebEngineCore/.test(file)) what = "engine library";
      else if (file === "zentu") what = "executable (code and embedded table)";
      else if (/^libLLVM|swrast|libgallium/.test(file)) what = "software GL (llvmpipe)";
      else what = "other files and libraries";
    } else what = name;
    add(what, m.pss);
  }
  return out;
}

/** Proportional set size of one process, in kB, with its anonymous, file and shared parts. */
export function pssOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), anon: field("Pss_Anon"), file: field("Pss_File"), shmem: field("Pss_Shmem") };
  } catch {
    return null;
  }
}

/** One sample of a program's memory: per process (kind, pss, breakdown) and the total, in kB. */
export function sampleMemory(rootPid) {
  const processes = [];
  for (const pid of processTree(rootPid)) {
    const p = pssOf(pid);
    if (!p) continue;
    processes.push({ pid, kind: processKind(pid, rootPid), ...p, breakdown: smapsBreakdown(pid) ?? new Map() });
  }
  return { processes, total: processes.reduce((s, p) => s + p.pss, 0) };
}

/**
 * A private X display. Xvfb picks a free display number itself and names it once it listens, so two
 * benchmarks in a row never race for a number one of them is still giving up.
 */
export async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((done, fail) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) done(text.trim());
    });
    xvfb.on("exit", (code) => fail(new Error(`Xvfb ended (${code}) before it named its display`)));
  });
  xvfb.stdio[3].destroy();
  return { display: `:${number}`, stop: () => xvfb.kill() };
}

/** The executable behind a pid, for the report. */
export const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return "?";
  }
};
