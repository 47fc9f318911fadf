// Host start-up benchmark: executable size, the embedded table's figures (zentu-bench-host), and the time
// from starting the process to the page's first paint, median of several runs.
// Usage: node bench/host_startup.mjs [BUILD_DIR] [RUNS]   (default build/ and 7 runs)
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const root = resolve(import.meta.dirname, "..");
const build = resolve(root, process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 7);
const exe = join(build, "zentu");
for (const f of [exe, join(build, "zentu-bench-host")])
  if (!existsSync(f)) throw new Error(`${f} is missing: build the host first`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const freePort = () =>
  new Promise((done) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

let display = process.env.DISPLAY;
let xvfb;
if (!display) {
  display = ":11";
  if (!existsSync("/tmp/.X11-unix/X11")) {
    xvfb = spawn("Xvfb", [display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
    await sleep(1000);
  }
}

console.log(`executable: ${exe}, ${statSync(exe).size} bytes (${(statSync(exe).size / 1e6).toFixed(1)} MB)`);
process.stdout.write(execFileSync(join(build, "zentu-bench-host"), [String(runs)]));

async function startupToFirstPaint() {
  const home = mkdtempSync(join(tmpdir(), "zentu-bench-"));
  const port = await freePort();
  const started = Date.now();
  const child = spawn(exe, [], {
    stdio: "ignore",
    env: {
      PATH: process.env.PATH,
      DISPLAY: display,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_RUNTIME_DIR: home,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    },
  });
  try {
    let browser;
    for (let i = 0; i < 200 && !browser; i++) {
      browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
      if (!browser) await sleep(100);
    }
    if (!browser) throw new Error("the host's DevTools endpoint never came up");
    let page;
    for (let i = 0; i < 200 && !page; i++) {
      page = browser.contexts()[0]?.pages()[0];
      if (!page) await sleep(50);
    }
    const paint = await page.evaluate(
      () =>
        new Promise((done) => {
          const look = () => {
            const e = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByName("first-paint")[0];
            if (e) done(performance.timeOrigin + e.startTime);
            else setTimeout(look, 20);
          };
          look();
        }),
    );
    await browser.close().catch(() => {});
    return paint - started;
  } finally {
    child.kill("SIGKILL");
    await new Promise((r) => child.once("exit", r));
    rmSync(home, { recursive: true, force: true });
  }
}

const times = [];
for (let i = 0; i < runs; i++) times.push(await startupToFirstPaint());
console.log(`start-up to first paint: median ${median(times).toFixed(0)} ms over ${runs} runs (${times.map((t) => t.toFixed(0)).join(", ")} ms)`);
xvfb?.kill();
