// Interval timers in the real host, started as the README starts it (scripts/launch.sh), with only the devices
// faked: a camera at a webcam's 1280x720 and the engine's fake microphone. A 1 s and a 3 s timer key each
// raise a counter; over 30 s of the page's clock they must fire 30 and 10 times, give or take one, on a quiet
// machine and with busy loops on every core beside the host. A page that runs no timer at all for over a
// second (a machine loaded far beyond its cores) may lose a beat, as a stall gives one fire: such a window is
// told and another one taken.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { testdata } from "./support/browser";
import { hostExe, makeHome, removeHome, repoRoot, startDisplay, startHost, waitFor, type RunningHost, type XDisplay } from "./support/host";
import { loadMachine, statusLine } from "./support/liveHost";

const haveHost = existsSync(hostExe("zentu"));
const WindowMs = 30_000;

const timerKey = (n: number, seconds: number, counter: string) => ({
  id: `00000000-0000-4000-8000-00000000000${n}`,
  name: `Every ${seconds} s`,
  enabled: true,
  trigger: { kind: "timer", mode: "interval", seconds },
  actions: [{ type: "counter", counter, op: "increment", showOnScreen: true }],
  cooldownMs: 0,
  page: 0,
  slot: n,
});

interface Window {
  one: number;
  three: number;
  /** Stretches of over 1 s in which the page ran none of the test's own timers, ms. */
  pageStalls: number[];
}

/**
 * Watches the stored counters from inside the page (every 25 ms, each change with the page's time) and
 * counts the rises of each over 30 s of the page's clock: from half a second after a fire of the 1 s key,
 * so a key on time fires exactly 30 and 10 times. The same watch tells the stretches of over a second in which
 * the page ran no timer at all: the engine's tick may then miss a beat altogether, and a stall gives one fire.
 */
async function firesOver(page: Page): Promise<Window> {
  await page.evaluate(() => {
    const w = window as unknown as { testLog: number[][]; testStalls: number[][]; testTimer?: number };
    clearInterval(w.testTimer);
    w.testLog = [];
    w.testStalls = [];
    let last = "";
    let ran = performance.now();
    const look = () => {
      const now = performance.now();
      if (now - ran > 1000) w.testStalls.push([ran, now]);
      ran = now;
      const text = localStorage.getItem("zentu.counters") ?? "{}";
      if (text === last) return;
      last = text;
      const counters = JSON.parse(text) as Record<string, number>;
      w.testLog.push([performance.now(), counters.one ?? 0, counters.three ?? 0]);
    };
    look();
    w.testTimer = window.setInterval(look, 25);
  });
  const seen = () => page.evaluate(() => {
    const w = window as unknown as { testLog: number[][]; testStalls: number[][] };
    return { now: performance.now(), log: w.testLog, stalls: w.testStalls };
  });
  const fireAt = (log: number[][]) => log.findIndex((entry, k) => k > 0 && entry[1] > log[k - 1][1]);
  const first = await waitFor("the 1 s key to fire", async () => {
    const { log } = await seen();
    return fireAt(log) > 0 ? log[fireAt(log)][0] : null;
  }, 30_000, 100);
  const from = first + 500;
  const to = from + WindowMs;
  const { log, stalls } = await waitFor("30 s of the page's clock", async () => {
    const got = await seen();
    return got.now > to + 200 ? got : null;
  }, WindowMs + 60_000, 250);
  const at = (ms: number) => log.filter((entry) => entry[0] <= ms).at(-1)!;
  const pageStalls = stalls.filter(([a, b]) => b > from - 1000 && a < to).map(([a, b]) => Math.round(b - a));
  return { one: at(to)[1] - at(from)[1], three: at(to)[2] - at(from)[2], pageStalls };
}

/** A window in which the page ran its timers: up to `tries` windows until one is. */
async function steadyWindow(page: Page, tries = 4): Promise<Window & { load: string; stalledWindows: number }> {
  let got = await firesOver(page);
  let stalledWindows = 0;
  while (got.pageStalls.length > 0 && ++stalledWindows < tries) got = await firesOver(page);
  return { ...got, load: loadavg()[0].toFixed(0), stalledWindows };
}

describe.skipIf(!haveHost)("interval timers in the host", () => {
  let xvfb: XDisplay;
  let work: string;
  let home: string;

  beforeAll(async () => {
    xvfb = await startDisplay();
    work = mkdtempSync(join(tmpdir(), "zentu-timers-"));
    home = makeHome("zentu-timers-home-");
  });
  afterAll(async () => {
    await xvfb?.stop();
    if (home) await removeHome(home);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("a 1 s and a 3 s timer fire 29 to 31 and 9 to 11 times in 30 s, quiet and beside busy loops", { timeout: 600_000 }, async () => {
    // The test camera brought to a webcam's size.
    const camera = join(work, "camera-1280x720.mjpeg");
    execFileSync("ffmpeg", ["-y", "-v", "error", "-i", testdata("video/camera_video.mjpeg"), "-vf", "scale=1280:720", "-q:v", "5", camera]);
    // scripts/launch.sh leaves the data folder to the platform's default under HOME.
    const appData = join(home, ".local", "share", "app.zentu.desktop");
    mkdirSync(appData, { recursive: true });
    writeFileSync(join(appData, "bindings.json"), JSON.stringify([timerKey(0, 1, "one"), timerKey(1, 3, "three")], null, 2));

    let host: RunningHost | null = null;
    let load: ReturnType<typeof loadMachine> = [];
    try {
      host = await startHost({
        display: xvfb.display,
        home,
        launcher: ["bash", join(repoRoot, "scripts", "launch.sh")],
        userEnvironment: true,
        fakeVideo: camera,
        readyTimeoutMs: 120_000,
      });
      const { page } = host;
      await page.getByRole("button", { name: "Preview" }).click({ timeout: 60_000 });
      await waitFor("the camera", async () => !(await statusLine(page)).startsWith("starting camera"), 90_000);

      // The machine is shared: its load goes with the figures. A window in which the page itself ran no
      // timer for over a second is told, and another taken.
      const quiet = await steadyWindow(page);
      load = loadMachine();
      const loaded = await steadyWindow(page);
      const told = `fires in 30 s: quiet ${JSON.stringify(quiet)}, beside busy loops ${JSON.stringify(loaded)}`;
      console.info(told);
      for (const got of [quiet, loaded]) {
        expect(got.one, told).toBeGreaterThanOrEqual(29);
        expect(got.one, told).toBeLessThanOrEqual(31);
        expect(got.three, told).toBeGreaterThanOrEqual(9);
        expect(got.three, told).toBeLessThanOrEqual(11);
      }
    } catch (error) {
      throw new Error(`${String(error)}\nhost output:\n${host?.log().slice(-3000) ?? ""}`);
    } finally {
      for (const loop of load) loop.kill("SIGKILL");
      await host?.stop();
    }
  });
});
