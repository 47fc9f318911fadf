// Files a killed host leaves behind, inside the real host (only the devices faked): a cut-off take and a
// replay clip waiting for its save dialog are recovered under the names recordings and clips have, stamped
// with their last piece; a save across file systems cut off midway leaves nothing beside the chosen file.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, watch, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLiveHost, startRecording, statusLine } from "./support/liveHost";
import { answerSaveDialog } from "./support/saveDialog";
import { appDataDir, findWindow, hostExe, makeHome, removeHome, run, sleep, startDisplay, waitFor, type RunningHost, type XDisplay } from "./support/host";

const haveHost = existsSync(hostExe("zentu"));
const takesDir = (home: string) => join(home, ".local", "state", "app.zentu.desktop", "takes");
const videosDir = (home: string) => join(home, "Videos");
const files = (dir: string) => (existsSync(dir) ? readdirSync(dir) : []);
/** Tries at killing a save midway before the test gives up. */
const MidwayTries = 5;
const Stamped = /^zentu-(replay-)?(\d{4})-(\d\d)-(\d\d)T(\d\d)-(\d\d)-(\d\d)-(\d{3})Z\.webm$/;

/** The moment a recovered file's name gives, ms since the epoch. */
function stampOf(name: string): number {
  const m = Stamped.exec(name);
  if (!m) throw new Error(`not a recording's name: ${name}`);
  return Date.UTC(+m[2], +m[3] - 1, +m[4], +m[5], +m[6], +m[7], +m[8]);
}

describe.skipIf(!haveHost)("files a killed host left", () => {
  let xvfb: XDisplay;
  let work: string;
  let tone: string;
  const homes: string[] = [];
  const mounts: string[] = [];

  beforeAll(async () => {
    xvfb = await startDisplay();
    work = mkdtempSync(join(tmpdir(), "zentu-recovered-"));
    tone = join(work, "tone.wav");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ar", "48000", "-ac", "1", tone]);
  });
  afterAll(async () => {
    await xvfb?.stop();
    for (const dir of mounts) await run("umount", ["-l", dir]).catch(() => undefined);
    for (const home of homes) await removeHome(home);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  function newHome(): string {
    const home = makeHome("zentu-recovered-home-");
    homes.push(home);
    mkdirSync(join(appDataDir(home), "assets"), { recursive: true });
    const replayKey = { id: "k-replay", name: "Replay", enabled: true, trigger: { kind: "hotkey", code: "F10" }, actions: [{ type: "replay" }], cooldownMs: 0, page: 0, slot: 0 };
    writeFileSync(join(appDataDir(home), "bindings.json"), JSON.stringify([replayKey]));
    return home;
  }
  const liveHost = (home: string) => startLiveHost({ display: xvfb.display, home, tone });
  const explain = (host: RunningHost | null, error: unknown) => new Error(`${String(error)}\nhost output:\n${host?.log().slice(-3000) ?? ""}`);
  const recovered = (host: RunningHost) =>
    waitFor("the recovered files on the status line", async () => (/^Recovered/.test(await statusLine(host.page)) ? statusLine(host.page) : null), 120_000);

  it("a cut-off take is stamped with its last piece and a clip waiting for its save dialog keeps its name", async () => {
    const home = newHome();
    let host: RunningHost | null = await liveHost(home);
    try {
      await startRecording(host.page);
      await sleep(6000);  // the replay buffer, started with the page, holds a few seconds by now
      await host.page.locator(".deck-rail .deck-key.mini").first().click();
      await findWindow(xvfb.display, "^Save As$", 60_000);
      await waitFor("the clip's working file", async () => files(takesDir(home)).some((n) => n.startsWith("take-replay-")), 60_000);
      await sleep(2000);
      const killedAt = Date.now();
      host.child.kill("SIGKILL");
      await host.ended;
      await sleep(1500);  // the recovery's own moment lies clearly after the kill

      host = await liveHost(home);
      await recovered(host);
      const names = files(videosDir(home)).sort();
      expect(names).toHaveLength(2);
      const take = names.find((n) => !n.startsWith("zentu-replay-"))!;
      const clip = names.find((n) => n.startsWith("zentu-replay-"))!;
      expect(take).toMatch(Stamped);
      expect(clip).toMatch(Stamped);
      // The take's last piece came at most a piece and a write before the kill; never after it.
      expect(stampOf(take)).toBeLessThanOrEqual(killedAt);
      expect(stampOf(take)).toBeGreaterThan(killedAt - 3000);
      expect(stampOf(clip)).toBeLessThan(killedAt - 1000);
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host?.stop();
    }
  }, 400_000);

  it("a save to another file system killed midway leaves nothing beside the chosen file after the next start", async () => {
    const home = newHome();
    const other = join(work, "other-fs");
    mkdirSync(other, { recursive: true });
    await run("mount", ["-t", "tmpfs", "-o", "size=512m", "tmpfs", other]);
    mounts.push(other);
    let host: RunningHost | null = await liveHost(home);
    try {
      // The copy of a take this long takes tens of milliseconds on a quiet machine, and the kill is sent when the
      // temporary file is seen: it may land after the copy was renamed into place. Such a try proves nothing, so
      // another take is saved under another name, until a kill lands midway.
      let sawTemp = "";
      let target = "";
      for (let attempt = 1; attempt <= MidwayTries && !sawTemp; attempt++) {
        if (attempt > 1) host = await liveHost(home);
        await startRecording(host.page);
        await sleep(30_000);
        await host.page.getByRole("button", { name: "Stop and save" }).click();
        // Killed the moment the copy's temporary file appears beside the target.
        let seen = "";
        const pid = host.child.pid!;
        const watcher = watch(other, (_event, name) => {
          if (!seen && name?.startsWith(".zentu-")) {
            seen = name;
            process.kill(pid, "SIGKILL");
          }
        });
        target = `show-${attempt}.webm`;
        try {
          await answerSaveDialog(xvfb.display, join(other, target));
          await Promise.race([host.ended, sleep(90_000)]);
        } finally {
          watcher.close();
        }
        expect(seen, "the copy's temporary file").toMatch(/^\.zentu-.{6}$/);
        expect(host.child.exitCode === null && host.child.signalCode === "SIGKILL").toBe(true);
        if (files(other).includes(target)) {
          console.info(`try ${attempt}: the kill came after the copy was in place`);
          continue;
        }
        sawTemp = seen;
      }
      expect(sawTemp, `a kill that landed midway in ${MidwayTries} tries`).not.toBe("");
      expect(files(other)).toContain(sawTemp);  // what the kill left

      host = await liveHost(home);
      await recovered(host);
      // Only the saves that were whole are left there.
      expect(files(other).filter((n) => !/^show-\d\.webm$/.test(n))).toEqual([]);
      expect(files(other)).not.toContain(target);
      // The take itself is kept, as after any kill.
      expect(files(videosDir(home)).filter((n) => Stamped.test(n)).length).toBeGreaterThanOrEqual(1);
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host?.stop();
    }
  }, 900_000);
});
