// How often the screens draw while nothing on them changes but the microphone's level: React commits a
// second, and the components whose render ran a second, in the edit view and the live view, with the fake
// camera and microphone on, a gesture key and a face key on the deck.
//
//   node bench/screen_renders.bench.mjs [--build=build] [--seconds=20] [--settle=10] [--camera=720p|480p]
//
// React reports every commit to a developer-tools hook when one is installed before it loads; the benchmark
// installs a counting one on the page's next load. A component's render ran in a commit when it is new or
// carries React's "performed work" flag; a subtree React reused as it was is not walked (its flags are old).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freePort, repoRoot, sleep, startXvfb } from "./bare_view.mjs";
import { cameraFile, cameraFlags } from "./fakeCamera.mjs";
import { connect, seedDeck } from "./hostDeck.mjs";
import { hostEnvironment } from "./hostEnvironment.mjs";

const arg = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const build = resolve(repoRoot, arg("build") ?? "build");
const seconds = Number(arg("seconds") ?? 20);
const settleMs = Number(arg("settle") ?? 10) * 1000;
const exe = join(build, "zentu");
if (!existsSync(exe)) throw new Error(`${exe} is missing: build the host first`);

// Installed before React loads: counts commits and rendered components (function, class, forwardRef, memo).
const countingHook = `(() => {
  const counts = (window.__renders = { commits: 0, components: 0, byName: {} });
  const Rendered = new Set([0, 1, 11, 14, 15]);
  const PerformedWork = 1;
  const nameOf = (f) => { const t = f.type && (f.type.type || f.type.render || f.type); return (t && (t.displayName || t.name)) || "anonymous"; };
  const walk = (fiber) => {
    for (let f = fiber; f; f = f.sibling) {
      const fresh = f.alternate === null;
      if (Rendered.has(f.tag) && (fresh || (f.flags & PerformedWork))) {
        counts.components++;
        const n = nameOf(f);
        counts.byName[n] = (counts.byName[n] || 0) + 1;
      }
      if (f.child && (fresh || f.child !== f.alternate.child)) walk(f.child);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) { const id = this.renderers.size + 1; this.renderers.set(id, renderer); return id; },
    onCommitFiberRoot(_id, root) { counts.commits++; walk(root.current.child); },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
})();`;

async function measure(page) {
  const before = await page.evaluate(() => JSON.parse(JSON.stringify(window.__renders)));
  await sleep(seconds * 1000);
  const after = await page.evaluate(() => JSON.parse(JSON.stringify(window.__renders)));
  const byName = Object.entries(after.byName)
    .map(([name, n]) => [name, (n - (before.byName[name] ?? 0)) / seconds])
    .filter(([, rate]) => rate > 0)
    .sort((a, b) => b[1] - a[1]);
  return {
    commits: (after.commits - before.commits) / seconds,
    components: (after.components - before.components) / seconds,
    byName,
  };
}

const x = await startXvfb();
const home = mkdtempSync(join(tmpdir(), "zentu-bench-renders-"));
const port = await freePort();
seedDeck(home);
const env = hostEnvironment({ display: x.display, home, port, flags: cameraFlags(cameraFile(arg("camera") ?? "720p")) });
const host = spawn(exe, [], { env, stdio: "ignore" });
console.log(`load average at start: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
let browser;
try {
  browser = await connect(port);
  let page;
  for (let i = 0; i < 300 && !page; i++) {
    page = browser.contexts()[0]?.pages()[0];
    if (!page) await sleep(100);
  }
  await page.waitForSelector(".app > header", { timeout: 60_000 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Page.enable");
  await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: countingHook });
  await page.reload();
  await page.waitForSelector(".app > header", { timeout: 60_000 });
  // The camera shows on the stage and the meter has moved: the devices are on.
  await page.waitForFunction(() => document.querySelector("video")?.readyState >= 2, null, { timeout: 120_000 });
  await sleep(settleMs);
  const results = {};
  results.edit = await measure(page);
  await page.click(".mode-toggle");
  await page.waitForSelector(".live-controls", { timeout: 30_000 });
  await sleep(2000);
  results.live = await measure(page);
  console.log(`\nover ${seconds} s a view, fake camera and microphone on, a gesture key and a face key:`);
  console.log(`${"view".padEnd(6)} ${"commits/s".padStart(10)} ${"components/s".padStart(13)}  the most drawn`);
  for (const [view, r] of Object.entries(results)) {
    const top = r.byName
      .slice(0, 6)
      .map(([n, rate]) => `${n} ${rate.toFixed(1)}`)
      .join(", ");
    console.log(`${view.padEnd(6)} ${r.commits.toFixed(1).padStart(10)} ${r.components.toFixed(1).padStart(13)}  ${top}`);
  }
} finally {
  await browser?.close().catch(() => undefined);
  host.kill("SIGKILL");
  await new Promise((done) => (host.exitCode !== null ? done() : host.once("exit", done)));
  x.stop();
  rmSync(home, { recursive: true, force: true });
}
