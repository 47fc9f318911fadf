// What the user changes reaches the disk within moments, also when the host is killed right after: the
// engine writes local storage out only about once a minute, so the host keeps its own copy of the page's
// keys and puts back at the next start what the engine lost, never a value older than the engine's own.
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { everySecondKey } from "./support/liveHost";
import { appDataDir, hostExe, makeHome, removeHome, sleep, startDisplay, startHost, waitFor, type RunningHost, type XDisplay } from "./support/host";

const haveHost = existsSync(hostExe("zentu"));
/** The host's copy of the page's keys, beside the engine's profile in its local state folder. */
const copyFile = (home: string) => join(home, ".local", "state", "app.zentu.desktop", "local-storage.json");

const tick = everySecondKey;
const gesture = { id: "g-kept", name: "Kept sign", vector: Array.from({ length: 42 }, (_, i) => (i % 7) / 7) };

const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const storedTicks = async (page: Page) => (JSON.parse((await stored(page, "zentu.counters")) ?? "{}") as Record<string, number>).ticks ?? 0;
const copied = (home: string) => {
  try {
    return (JSON.parse(readFileSync(copyFile(home), "utf8")) as { entries: Record<string, { value: string | null; seq: number }> }).entries;
  } catch {
    return {};
  }
};

describe.skipIf(!haveHost)("what the user changed, when the host is killed", () => {
  let xvfb: XDisplay;
  const homes: string[] = [];
  beforeAll(async () => {
    xvfb = await startDisplay();
  });
  afterAll(async () => {
    for (const home of homes) await removeHome(home);
    await xvfb?.stop();
  });

  function homeWithDeck(keys: unknown[] = [tick]): string {
    const home = makeHome("zentu-kept-");
    homes.push(home);
    mkdirSync(appDataDir(home), { recursive: true });
    writeFileSync(join(appDataDir(home), "bindings.json"), JSON.stringify(keys));
    return home;
  }
  const explain = (host: RunningHost | null, error: unknown) => new Error(`${String(error)}\nhost output:\n${host?.log().slice(-3000) ?? ""}`);

  it("a counter, a setting and a custom gesture changed 3 s before a SIGKILL are there at the next start", async () => {
    const home = homeWithDeck();
    let host: RunningHost | null = await startHost({ display: xvfb.display, home });
    try {
      await waitFor("a few ticks", async () => (await storedTicks(host!.page)) >= 3, 60_000);
      // The setting as the user changes it: "Start in" of the settings.
      await host.page.getByRole("button", { name: "App settings" }).click();
      await host.page.locator("label", { hasText: "Start in" }).locator("select").selectOption("live");
      await waitFor("the start view stored", async () => (await stored(host!.page, "zentu.startMode")) === "live");
      await host.page.evaluate((g) => localStorage.setItem("zentu.customGestures", JSON.stringify([g])), gesture);
      const ticks = await storedTicks(host.page);
      await sleep(3000);
      const ticksAtKill = await storedTicks(host.page);
      host.child.kill("SIGKILL");
      await host.ended;

      host = await startHost({ display: xvfb.display, home });
      const page = host.page;
      // The page started in the live view: the setting was read back before the page's first look at it.
      await waitFor("the live view", async () => page.getByRole("button", { name: "Record", exact: true }).isVisible(), 60_000);
      expect(await stored(page, "zentu.startMode")).toBe("live");
      expect(JSON.parse((await stored(page, "zentu.customGestures")) ?? "[]")).toEqual([gesture]);
      // The counter goes on from where it was a moment before the kill (the last tick may have come too late).
      const after = await storedTicks(page);
      expect(after).toBeGreaterThanOrEqual(Math.max(ticks, ticksAtKill - 1));
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host?.stop();
    }
  }, 300_000);

  it("a key removed stays removed though the engine kept it, and an older copy never replaces the engine's newer value", async () => {
    const home = homeWithDeck([]);
    let host: RunningHost | null = await startHost({ display: xvfb.display, home });
    try {
      // The engine has these on disk after a clean end.
      await host.page.evaluate(() => {
        localStorage.setItem("zentu.confirm.skip", JSON.stringify({ key: true }));
        localStorage.setItem("zentu.showLog", "0");
      });
      await waitFor("the copy", async () => copied(home)["zentu.showLog"]?.value === "0");
      const olderCopy = `${copyFile(home)}.older`;
      copyFileSync(copyFile(home), olderCopy);
      await host.page.evaluate(() => localStorage.setItem("zentu.showLog", "1"));
      await waitFor("the copy", async () => copied(home)["zentu.showLog"]?.value === "1");
      expect(await host.close()).toBe(0);

      // The copy set back to before the last change: the engine's own value is newer and stays.
      copyFileSync(olderCopy, copyFile(home));
      host = await startHost({ display: xvfb.display, home });
      expect(await stored(host.page, "zentu.showLog")).toBe("1");
      expect(await stored(host.page, "zentu.confirm.skip")).toBe(JSON.stringify({ key: true }));

      // Removed, then killed long before the engine writes again: the removal holds at the next start.
      await host.page.evaluate(() => localStorage.removeItem("zentu.confirm.skip"));
      await waitFor("the removal in the copy", async () => "zentu.confirm.skip" in copied(home) && copied(home)["zentu.confirm.skip"].value === null);
      host.child.kill("SIGKILL");
      await host.ended;
      host = await startHost({ display: xvfb.display, home });
      expect(await stored(host.page, "zentu.confirm.skip")).toBeNull();
      expect(await stored(host.page, "zentu.showLog")).toBe("1");
      // Keys of anything but the page are not the host's to keep.
      await host.page.evaluate(() => localStorage.setItem("other.key", "x"));
      await host.page.evaluate(() => localStorage.setItem("zentu.deck.pages", "2"));
      await waitFor("the copy", async () => copied(home)["zentu.deck.pages"]?.value === "2");
      expect(Object.keys(copied(home)).every((key) => key.startsWith("zentu."))).toBe(true);
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host?.stop();
    }
  }, 300_000);
});
