// Interval timers in the real host, started as the README starts it (scripts/launch.sh), with only the devices
// faked: a camera at a webcam's 1280x720 and the engine's fake microphone. A 1 s and a 3 s timer key each
// raise a counter; over 30 s of the page's clock they must fire 30 and 10 times, give or take one, on a quiet
// machine and with busy loops on every core beside the host. A page that runs no timer at all for over two
// seconds (a machine loaded far beyond its cores) loses a beat, as a stall gives one fire: the figures say so.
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

/** The page's clock and its stored counters, read together. */
const reading = (page: Page) =>
  page.evaluate(() => ({
    at: performance.now(),
    counters: JSON.parse(localStorage.getItem("zentu.counters") ?? "{}") as Record<string, number>,
  }));

/**
 * How often each counter rose over `WindowMs` of the page's clock, counted from a rise of "one" (so the
 * window begins at a fire of the 1 s key). Beside it, the gaps of over 2 s between the calls of a 1 s timer
 * of the test's own in the page: seconds in which the page ran no timer at all, so no key could fire.
 */
async function firesOver(page: Page): Promise<{ one: number; three: number; ms: number; pageStalls: number[] }> {
  await page.evaluate(() => {
    const w = window as unknown as { testTicks?: number[]; testTimer?: number };
    w.testTicks = [];
    clearInterval(w.testTimer);
    w.testTimer = window.setInterval(() => w.testTicks!.push(performance.now()), 1000);
  });
  const before = await reading(page);
  const start = await waitFor("the 1 s key to fire", async () => {
    const now = await reading(page);
    return (now.counters.one ?? 0) > (before.counters.one ?? 0) ? now : null;
  }, 30_000, 50);
  const end = await waitFor("30 s of the page's clock", async () => {
    const now = await reading(page);
    return now.at - start.at >= WindowMs ? now : null;
  }, WindowMs + 60_000, 100);
  const rise = (name: string) => (end.counters[name] ?? 0) - (start.counters[name] ?? 0);
  const ticks = await page.evaluate(() => (window as unknown as { testTicks: number[] }).testTicks);
  const pageStalls = ticks.slice(1).map((t, k) => Math.round(t - ticks[k])).filter((gap) => gap > 2000);
  return { one: rise("one"), three: rise("three"), ms: Math.round(end.at - start.at), pageStalls };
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

  it("a 1 s and a 3 s timer fire 29 to 31 and 9 to 11 times in 30 s, quiet and beside busy loops", { timeout: 420_000 }, async () => {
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

      // The machine is shared: its load goes with the figures.
      const quiet = { ...(await firesOver(page)), load: loadavg()[0].toFixed(0) };
      load = loadMachine();
      const loaded = { ...(await firesOver(page)), load: loadavg()[0].toFixed(0) };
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
