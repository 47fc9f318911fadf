// The real host when its page's process dies and when it is ended from outside: the page is loaded again
// once and says so, a second death within a minute shows an error with a Restart button, and every way of
// ending the host ends it with exit code 0 and no signal (a crash would show as one).
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appDataDir,
  launchHost,
  makeHome,
  removeHome,
  sleep,
  startDisplay,
  startHost,
  waitFor,
  xrun,
  type XDisplay,
} from "./support/host";
import { everySecondKey } from "./support/liveHost";
import { killPage, pageAgain, renderers } from "./support/pageProcess";

const PageRestartedText = "the page stopped unexpectedly and was loaded again";

let xvfb: XDisplay | undefined;
const homes: string[] = [];

beforeAll(async () => {
  xvfb = await startDisplay();
});

afterAll(async () => {
  for (const home of homes) await removeHome(home);
  await xvfb?.stop();
});

function homeWithDeck(): string {
  const home = makeHome("zentu-revival-");
  homes.push(home);
  const appData = appDataDir(home);
  mkdirSync(appData, { recursive: true });
  writeFileSync(join(appData, "bindings.json"), JSON.stringify([everySecondKey]));
  return home;
}

const statusLine = (page: Page) => page.evaluate(() => document.querySelector("header .status")?.textContent ?? "");
const storedTicks = (page: Page) =>
  page.evaluate(() => (JSON.parse(localStorage.getItem("zentu.counters") ?? "{}") as Record<string, number>).ticks ?? 0);

describe("a page process that dies", () => {
  it("is loaded again once and says so, keeping its counters; a second death within a minute shows Restart, which brings it back", async () => {
    const host = await startHost({ display: xvfb!.display, home: homeWithDeck() });
    const connections: Browser[] = [];
    try {
      await waitFor("a few ticks", async () => (await storedTicks(host.page)) >= 3, 60_000);
      const before = await storedTicks(host.page);
      await killPage(host);
      const page = await pageAgain(host, connections);
      await waitFor("the status line", async () => (await statusLine(page)) === PageRestartedText, 60_000);
      expect(await page.evaluate(() => location.search)).toBe("");
      expect(await storedTicks(page)).toBeGreaterThanOrEqual(before);
      expect(host.stderr()).toMatch(/the page's process ended abnormally .*the page is loaded again/);

      // Again within the minute: no reload, the error instead.
      await killPage(host);
      await waitFor("the error", async () => /Restart button/.test(host.stderr()), 30_000);
      await sleep(2000);
      expect(renderers(host.child.pid!)).toEqual([]);
      expect(host.child.exitCode).toBeNull();

      // The Restart button has the focus; a key press is a click.
      await xrun(xvfb!.display, "xdotool", ["windowfocus", "--sync", host.win]);
      await xrun(xvfb!.display, "xdotool", ["key", "--window", host.win, "space"]);
      const back = await pageAgain(host, connections);
      await waitFor("the status line", async () => (await statusLine(back)) === PageRestartedText, 60_000);
    } finally {
      for (const b of connections) await b.close().catch(() => undefined);
      expect(await host.close()).toBe(0);
    }
  }, 300_000);
});

describe("ending the host", () => {
  it.each([
    ["SIGTERM", "SIGTERM"],
    ["SIGINT", "SIGINT"],
  ] as const)("%s ends it with exit code 0, its local storage kept", async (_name, signal) => {
    const home = homeWithDeck();
    const host = await startHost({ display: xvfb!.display, home });
    await waitFor("a tick", async () => (await storedTicks(host.page)) >= 1, 60_000);
    const ticks = await storedTicks(host.page);
    expect(await host.stop(signal)).toEqual({ code: 0, signal: null });
    // The next start reads at least what the last one had stored.
    const next = await startHost({ display: xvfb!.display, home });
    expect(await next.page.evaluate(() => JSON.parse(localStorage.getItem("zentu.counters") ?? "{}").ticks)).toBeGreaterThanOrEqual(ticks);
    expect(await next.close()).toBe(0);
  }, 180_000);

  it("SIGTERM during start-up, at several moments, ends it with exit code 0", async () => {
    // From the moment the program has its handler (before that it is not yet running its own code).
    const catchesTerm = (pid: number) => {
      const mask = /SigCgt:\s*([0-9a-f]+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? "0";
      return (BigInt(`0x${mask}`) >> 14n) & 1n;
    };
    for (const after of [0, 400, 1500]) {
      const home = makeHome("zentu-revival-");
      homes.push(home);
      const host = await launchHost({ display: xvfb!.display, home });
      await waitFor("the quit handler", async () => catchesTerm(host.child.pid!) === 1n, 30_000, 5);
      await sleep(after);
      host.child.kill("SIGTERM");
      const end = await Promise.race([host.ended, sleep(60_000).then(() => "timeout" as const)]);
      if (end === "timeout") host.child.kill("SIGKILL");
      expect(end, `SIGTERM ${after} ms after the start\n${host.log().slice(-2000)}`).toEqual({ code: 0, signal: null });
    }
  }, 240_000);

  it("closing the window after its page process died ends it with exit code 0; what the page stored before it died is on disk", async () => {
    const home = homeWithDeck();
    const first = await startHost({ display: xvfb!.display, home });
    await waitFor("a few ticks", async () => (await storedTicks(first.page)) >= 2, 60_000);
    const before = await storedTicks(first.page);
    await killPage(first);
    await waitFor("the reload", async () => /the page is loaded again/.test(first.stderr()), 30_000);
    // The host itself dies now, with no chance to write anything out.
    first.child.kill("SIGKILL");
    await first.ended;
    const second = await startHost({ display: xvfb!.display, home });
    expect(await storedTicks(second.page)).toBeGreaterThanOrEqual(before);
    await killPage(second);
    await waitFor("the reload", async () => /the page is loaded again/.test(second.stderr()), 30_000);
    expect(await second.close()).toBe(0);
  }, 240_000);
});
