// Host start-up benchmark: executable size, the embedded table's figures (zentu-bench-host), and the time
// from starting the process to the page's first paint, median of several runs, for the host and, side by
// side, for a bare engine window (bench/vision.bench.qtview.cpp) showing a page with a heading.
// Usage: node bench/host_startup.mjs [BUILD_DIR] [RUNS]   (default build/ and 7 runs)
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { buildBareView, freePort, hostOwnSwitches, median, sleep, startPageServer, startXvfb } from "./bare_view.mjs";

const root = resolve(import.meta.dirname, "..");
const build = resolve(root, process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 7);
const exe = join(build, "zentu");
for (const f of [exe, join(build, "zentu-bench-host")])
  if (!existsSync(f)) throw new Error(`${f} is missing: build the host first`);

console.log(`executable: ${exe}, ${statSync(exe).size} bytes (${(statSync(exe).size / 1e6).toFixed(1)} MB)`);
process.stdout.write(execFileSync(join(build, "zentu-bench-host"), [String(runs)]));

const x = process.env.DISPLAY ? { display: process.env.DISPLAY, stop() {} } : await startXvfb();
const pages = await startPageServer();
const bare = buildBareView();

/** Spawn to first (contentful) paint of the first page, read from the page's paint timing over DevTools. */
async function startupToFirstPaint(program, extraEnv, pageMatch) {
  const home = mkdtempSync(join(tmpdir(), "zentu-bench-"));
  const port = await freePort();
  const started = Date.now();
  const child = spawn(program, [], {
    stdio: "ignore",
    env: {
      PATH: process.env.PATH,
      DISPLAY: x.display,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_RUNTIME_DIR: home,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ...extraEnv,
    },
  });
  try {
    let browser;
    for (let i = 0; i < 400 && !browser; i++) {
      browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
      if (!browser) await sleep(50);
    }
    if (!browser) throw new Error("the DevTools endpoint never came up");
    let page;
    for (let i = 0; i < 400 && !page; i++) {
      page = browser.contexts()[0]?.pages().find((p) => pageMatch(p.url()));
      if (!page) await sleep(25);
    }
    const [origin, paint] = await page.evaluate(
      () =>
        new Promise((done) => {
          const look = () => {
            const e = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByName("first-paint")[0];
            if (e) done([performance.timeOrigin, performance.timeOrigin + e.startTime]);
            else setTimeout(look, 20);
          };
          look();
        }),
    );
    await browser.close().catch(() => {});
    return { total: paint - started, navigation: origin - started, page: paint - origin };
  } finally {
    child.kill("SIGKILL");
    await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    rmSync(home, { recursive: true, force: true });
  }
}

// Taken in turns, so both see the same load.
const host = [];
const reference = [];
const bareEnv = { BENCH_URL: `${pages.url}/blank`, QTWEBENGINE_CHROMIUM_FLAGS: hostOwnSwitches.join(" ") };
try {
  for (let i = 0; i < runs; i++) {
    host.push(await startupToFirstPaint(exe, {}, () => true));
    reference.push(await startupToFirstPaint(bare, bareEnv, (url) => url.startsWith(pages.url)));
  }
} finally {
  await pages.close();
  x.stop();
}
const list = (xs) => xs.map((t) => t.toFixed(0)).join(", ");
const part = (xs, what) => median(xs.map((x) => x[what])).toFixed(0);
const totals = (xs) => xs.map((x) => x.total);
for (const [name, xs] of [
  ["start-up to first paint", host],
  ["bare engine window start-up to first paint", reference],
]) {
  console.log(`${name}: median ${part(xs, "total")} ms over ${runs} runs (${list(totals(xs))} ms); ` +
    `spawn to navigation ${part(xs, "navigation")} ms, navigation to paint ${part(xs, "page")} ms`);
}
console.log(`start-up ratio host / bare window: ${(median(totals(host)) / median(totals(reference))).toFixed(2)} (load average ${loadavg()[0].toFixed(1)} on 8 cores)`);
