// A take inside the real host (only the devices faked) is on disk while it is made: a host killed in the
// middle of it finds it again at the next start, a page process that dies keeps it the same way (and the
// page comes back recording), a full disk ends it keeping what was written, a cancelled save dialog leaves
// nothing behind, a Record press while the last take is finished starts the next, and an end that fails
// unexpectedly keeps what was written and holds nothing.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLiveHost, startRecording, statusLine } from "./support/liveHost";
import { killPage, pageAgain } from "./support/pageProcess";
import { answerSaveDialog, waitForFile } from "./support/saveDialog";
import { appDataDir, hostExe, makeHome, removeHome, run, sleep, startDisplay, waitFor, xrun, type RunningHost, type XDisplay } from "./support/host";

const haveHost = existsSync(hostExe("zentu"));
/** What a killed take may lose beyond its last two seconds on a loaded two-core machine (late paints, late sound), s. */
const LossMarginS = 0.5;

/** The host's working folder for takes being made (its local state folder, outside the page's files). */
const takesDir = (home: string) => join(home, ".local", "state", "app.zentu.desktop", "takes");
const videosDir = (home: string) => join(home, "Videos");
const files = (dir: string) => (existsSync(dir) ? readdirSync(dir) : []);

/** Seconds of video a WebM file holds, finished or not: the time of its last video packet. */
function secondsIn(path: string): number {
  try {
    const out = execFileSync("ffprobe", ["-v", "quiet", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path], {
      encoding: "utf8",
    });
    const times = out.trim().split("\n").map(Number).filter(Number.isFinite);
    return times.length ? Math.max(...times) : 0;
  } catch {
    return 0;
  }
}

/** Whether the file plays: it decodes without an error, and what its header says of its length. */
function played(path: string) {
  const decode = execFileSync("ffmpeg", ["-v", "error", "-i", path, "-f", "null", "-"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const probe = JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "json", path], { encoding: "utf8" }),
  ) as { format: { duration?: string }; streams: { codec_type: string }[] };
  return { errors: decode.trim(), duration: Number(probe.format.duration), tracks: probe.streams.map((s) => s.codec_type).sort() };
}

/**
 * Notes when the page shows its recording clock, on the page's own wall clock: the moment the take starts as
 * the user sees it, within a frame or so of the take's first picture. Call before the recording starts; the
 * answer reads the moment once the clock is up.
 */
async function watchTakeClock(page: Page): Promise<() => Promise<number>> {
  await page.evaluate(() => {
    const noted = window as { takeClockShownAt?: number };
    delete noted.takeClockShownAt;
    const observer = new MutationObserver(() => {
      if (!document.querySelector(".rec-clock")) return;
      noted.takeClockShownAt = Date.now();
      observer.disconnect();
    });
    observer.observe(document.body, { subtree: true, childList: true });
  });
  return () => waitFor("the recording clock", () => page.evaluate(() => (window as { takeClockShownAt?: number }).takeClockShownAt ?? null));
}

/** The one working file of the take being made, once it holds `seconds` of video. */
async function takeOnDisk(home: string, seconds: number, timeoutMs = 120_000): Promise<string> {
  return waitFor(
    `${seconds} s of the take on disk`,
    async () => {
      const [name] = files(takesDir(home)).filter((n) => n.endsWith(".webm"));
      return name && secondsIn(join(takesDir(home), name)) >= seconds ? join(takesDir(home), name) : null;
    },
    timeoutMs,
    500,
  );
}

describe.skipIf(!haveHost)("a long take inside the host", () => {
  let xvfb: XDisplay;
  let work: string;
  let tone: string;
  const homes: string[] = [];

  beforeAll(async () => {
    xvfb = await startDisplay();
    work = mkdtempSync(join(tmpdir(), "zentu-long-take-"));
    tone = join(work, "tone.wav");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ar", "48000", "-ac", "1", tone]);
  });
  afterAll(async () => {
    await xvfb?.stop();
    for (const home of homes) await removeHome(home);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  function newHome(): string {
    const home = makeHome("zentu-take-home-");
    homes.push(home);
    mkdirSync(join(appDataDir(home), "assets"), { recursive: true });
    return home;
  }

  const liveHost = (home: string) => startLiveHost({ display: xvfb.display, home, tone });

  const explain = (host: RunningHost | null, error: unknown) => new Error(`${String(error)}\nhost output:\n${host?.log().slice(-3000) ?? ""}`);

  it("a host killed in the middle of a take finds it at the next start: in the videos folder, playable, all but its last moments", async () => {
    const home = newHome();
    let host: RunningHost | null = await liveHost(home);
    try {
      const clockShownAt = await watchTakeClock(host.page);
      await startRecording(host.page);
      const startedAt = await clockShownAt();
      const working = await takeOnDisk(home, 12);
      // A temporary file that an earlier save left when it was killed.
      writeFileSync(join(appDataDir(home), ".zentu-Xq12ab"), "half a deck");
      const onDisk = secondsIn(working);
      // Killed at a moment of the take's own clock, not just after the file grew: anywhere between two writes.
      await sleep(Math.max(0, startedAt + 18_000 - Date.now()));
      const killedAt = Date.now();
      host.child.kill("SIGKILL");
      await host.ended;
      host = await liveHost(home);
      const page = host.page;
      const said = await waitFor(
        "the recovered take on the status line",
        async () => /^Recovered an interrupted recording: (.+\.webm)$/.exec(await statusLine(page))?.[1] ?? null,
        120_000,
      );
      const [name] = files(videosDir(home));
      expect(said).toBe(join(videosDir(home), name));
      expect(name).toMatch(/^zentu-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.webm$/);
      const file = played(said);
      expect(file.errors).toBe("");
      expect(file.tracks).toEqual(["audio", "video"]);
      // Everything that was on disk at the kill, and the take as long as its clock ran but for at most its
      // last two seconds (the piece being made and the one being written), with room for a busy machine.
      expect(file.duration).toBeGreaterThanOrEqual(onDisk);
      const loss = (killedAt - startedAt) / 1000 - file.duration;
      console.info(`take at the kill ${((killedAt - startedAt) / 1000).toFixed(2)} s, recovered ${file.duration.toFixed(2)} s, lost ${loss.toFixed(2)} s`);
      expect(loss).toBeLessThanOrEqual(2 + LossMarginS);
      expect(files(takesDir(home))).toEqual([]);
      expect(existsSync(join(appDataDir(home), ".zentu-Xq12ab"))).toBe(false);
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host?.stop();
    }
  }, 400_000);

  it("a page process that dies in the middle of a take: the page comes back in the live view recording a new take, and the cut one is in the videos folder", async () => {
    const home = newHome();
    const host = await liveHost(home);
    const connections: Browser[] = [];
    try {
      await startRecording(host.page);
      const working = await takeOnDisk(home, 6);
      const onDisk = secondsIn(working);
      await killPage(host);
      const page = await pageAgain(host, connections);
      // Back where it was, without a press: the live view, a recording running, in a working file of its own.
      await waitFor("the live view", () => page.evaluate(() => document.querySelector("main.live") !== null), 60_000);
      await waitFor("the recording to run", () => page.getByRole("button", { name: "Stop and save" }).isVisible(), 60_000);
      const again = await takeOnDisk(home, 2);
      expect(again).not.toBe(working);
      const said = await waitFor(
        "what happened, on the status line",
        async () =>
          /^the page stopped unexpectedly and was loaded again; the recording goes on in a new file · Recovered an interrupted recording: (.+?\.webm)$/.exec(
            await statusLine(page),
          )?.[1] ?? null,
        120_000,
      );
      expect(said.startsWith(videosDir(home) + "/")).toBe(true);
      const file = played(said);
      expect(file.errors).toBe("");
      expect(file.tracks).toEqual(["audio", "video"]);
      expect(file.duration).toBeGreaterThanOrEqual(onDisk);
      expect(files(videosDir(home))).toHaveLength(1);
      expect(files(takesDir(home))).toEqual([again.slice(takesDir(home).length + 1)]);
    } catch (error) {
      throw explain(host, error);
    } finally {
      for (const c of connections) await c.close().catch(() => undefined);
      await host.stop();
    }
  }, 400_000);

  it("a cancelled save dialog leaves no file; a saved take is moved into place, whole and seekable", async () => {
    const home = newHome();
    const host = await liveHost(home);
    try {
      const { page } = host;
      for (const answer of ["cancel", "save"] as const) {
        await startRecording(page);
        await takeOnDisk(home, 4);
        const stopAt = Date.now();
        await page.getByRole("button", { name: "Stop and save" }).click();
        const dialog = await waitFor(
          "the save dialog",
          async () => (await xrun(xvfb.display, "xdotool", ["search", "--onlyvisible", "--name", "^Save As$"])).stdout.trim().split("\n")[0],
          60_000,
        );
        console.info(`stop to dialog (${answer}): ${((Date.now() - stopAt) / 1000).toFixed(1)} s`);
        if (answer === "cancel") {
          await xrun(xvfb.display, "xdotool", ["windowfocus", "--sync", dialog]);
          // To the focused dialog through the server's test input, press and release alike: with a window named,
          // xdotool sends the release to that window instead, and once Escape has closed it the release is lost
          // and the key stays down, closing every dialog after it.
          await xrun(xvfb.display, "xdotool", ["key", "Escape"]);
          await waitFor("the working file to go", async () => files(takesDir(home)).length === 0, 30_000);
          expect(files(videosDir(home))).toEqual([]);
          expect(await statusLine(page)).not.toMatch(/^Saved/);
          await waitFor("the Record button", async () => page.getByRole("button", { name: "Record", exact: true }).isVisible());
          continue;
        }
        const target = join(work, "moved take.webm");
        await answerSaveDialog(xvfb.display, target);
        await waitForFile(target, 60_000);
        await waitFor("the save to be told", async () => (await statusLine(page)).startsWith("Saved moved take.webm"), 30_000);
        const file = played(target);
        expect(file.errors).toBe("");
        expect(file.tracks).toEqual(["audio", "video"]);
        expect(file.duration).toBeGreaterThan(3.5);
        // Seekable: a frame from the middle is found through the cues.
        execFileSync("ffmpeg", ["-v", "error", "-ss", String(file.duration / 2), "-i", target, "-frames:v", "1", "-f", "null", "-"]);
        expect(files(takesDir(home))).toEqual([]);
      }
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host.stop();
    }
  }, 300_000);

  it("Record pressed right after Stop and save starts the next take at once: two working files, two dialogs in turn, two whole files", async () => {
    const home = newHome();
    const host = await liveHost(home);
    const said: string[] = [];
    try {
      const { page } = host;
      page.on("console", (message) => said.push(message.text()));
      await startRecording(page);
      await takeOnDisk(home, 4);
      await page.getByRole("button", { name: "Stop and save" }).click();
      await page.getByRole("button", { name: "Record", exact: true }).click();
      // The new take runs and its own clock shows, from nought, while the first waits for its place.
      await waitFor("the next take to run", () => page.getByRole("button", { name: "Stop and save" }).isVisible(), 30_000);
      expect(await page.evaluate(() => document.querySelector(".rec-clock")?.textContent ?? "")).toMatch(/^Recording 0:0\d$/);
      await waitFor("the save dialog", async () => (await xrun(xvfb.display, "xdotool", ["search", "--onlyvisible", "--name", "^Save As$"])).stdout.trim() !== "", 60_000);
      await waitFor("two working files", async () => files(takesDir(home)).filter((n) => n.endsWith(".webm")).length === 2, 60_000);
      const first = join(work, "first take.webm");
      await answerSaveDialog(xvfb.display, first);
      await waitForFile(first, 60_000);
      // Moved into place; the line may say so or, on a busy machine, what the running take lost of its sound.
      await waitFor("the first take's working file to go", async () => files(takesDir(home)).filter((n) => n.endsWith(".webm")).length === 1, 30_000);
      // The second take goes on into its own file.
      await takeOnDisk(home, 3);
      await page.getByRole("button", { name: "Stop and save" }).click();
      const second = join(work, "second take.webm");
      await answerSaveDialog(xvfb.display, second);
      await waitForFile(second, 60_000);
      await waitFor("the second save to be told", async () => (await statusLine(page)).startsWith("Saved second take.webm"), 30_000);
      expect(said.filter((t) => /^\[zentu\] .* (was not saved|failed)/.test(t))).toEqual([]);
      for (const target of [first, second]) {
        const file = played(target);
        expect(file.errors, target).toBe("");
        expect(file.tracks, target).toEqual(["audio", "video"]);
        expect(file.duration, target).toBeGreaterThan(2.5);
        execFileSync("ffmpeg", ["-v", "error", "-ss", String(file.duration / 2), "-i", target, "-frames:v", "1", "-f", "null", "-"]);
      }
      expect(files(takesDir(home))).toEqual([]);
    } catch (error) {
      const line = await statusLine(host.page).catch(() => "(unread)");
      throw explain(host, `${String(error)}\nstatus line: ${line}\npage said:\n${said.filter((t) => t.startsWith("[zentu]")).join("\n")}`);
    } finally {
      await host.stop();
    }
  }, 400_000);

  it("a take whose end fails unexpectedly is said, kept in the videos folder as at a crash, and lets Record and the window's close work", async () => {
    const home = newHome();
    let host: RunningHost | null = await liveHost(home);
    try {
      // The replay buffer off, so the take alone holds the stage's encoder and its stop flushes it.
      await host.page.evaluate(() => localStorage.setItem("zentu.replayEnabled", "0"));
      await host.stop();
      host = await liveHost(home);
      const { page } = host;
      await startRecording(page);
      const working = await takeOnDisk(home, 4);
      const onDisk = secondsIn(working);
      // The fault: the encoder's flush throws instead of settling.
      await page.evaluate(() => {
        const encoder = VideoEncoder.prototype as { flush: () => Promise<void>; realFlush?: () => Promise<void> };
        encoder.realFlush = encoder.flush;
        encoder.flush = () => {
          throw new DOMException("the encoder went away", "InvalidStateError");
        };
      });
      await page.getByRole("button", { name: "Stop and save" }).click();
      const kept = await waitFor(
        "the failed end on the status line",
        async () => /^Recording zentu-.*\.webm could not be finished: the encoder went away; what was written is in (.+\.webm)$/.exec(await statusLine(page))?.[1] ?? null,
        60_000,
      );
      expect(kept.startsWith(videosDir(home) + "/")).toBe(true);
      const file = played(kept);
      expect(file.errors).toBe("");
      expect(file.duration).toBeGreaterThanOrEqual(onDisk);
      // Its save dialog, asked for at the stop, is answered: nothing more is saved.
      const dialog = await waitFor("the save dialog", async () => (await xrun(xvfb.display, "xdotool", ["search", "--onlyvisible", "--name", "^Save As$"])).stdout.trim().split("\n")[0], 60_000);
      await xrun(xvfb.display, "xdotool", ["windowfocus", "--sync", dialog]);
      await xrun(xvfb.display, "xdotool", ["key", "Escape"]);
      // Record works again, into a new file.
      await page.evaluate(() => {
        const encoder = VideoEncoder.prototype as { flush: () => Promise<void>; realFlush?: () => Promise<void> };
        encoder.flush = encoder.realFlush!;
      });
      await startRecording(page, 30_000);
      await takeOnDisk(home, 2);
      await page.getByRole("button", { name: "Stop and save" }).click();
      await waitFor("the save dialog", async () => (await xrun(xvfb.display, "xdotool", ["search", "--onlyvisible", "--name", "^Save As$"])).stdout.trim() !== "", 60_000);
      await xrun(xvfb.display, "xdotool", ["key", "Escape"]);
      await waitFor("the working file to go", async () => files(takesDir(home)).length === 0, 30_000);
      expect(files(videosDir(home))).toEqual([kept.slice(videosDir(home).length + 1)]);
      // Nothing holds the window: it closes.
      expect(await host.close()).toBe(0);
      expect(host.stderr()).not.toMatch(/still finishing a recording/);
      host = null;
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host?.stop();
    }
  }, 400_000);

  it("a full disk ends the take with a message and keeps what was written", async () => {
    const home = newHome();
    mkdirSync(takesDir(home), { recursive: true });
    try {
      await run("mount", ["-t", "tmpfs", "-o", "size=2m", "tmpfs", takesDir(home)]);
    } catch {
      return; // no mounting here
    }
    const host = await liveHost(home).catch(async (error) => {
      await run("umount", [takesDir(home)]).catch(() => undefined);
      throw error;
    });
    try {
      const { page } = host;
      await startRecording(page);
      const told = await waitFor(
        "the full disk on the status line",
        async () => {
          const text = await statusLine(page);
          return /could not be written: the disk is full — the recording stopped; what was recorded until then is kept/.test(text) ? text : null;
        },
        180_000,
      );
      expect(told).toMatch(/^Recording zentu-.*\.webm could not be written/);
      await waitFor("the Record button", async () => page.getByRole("button", { name: "Record", exact: true }).isVisible());
      // Saved to another file system: copied out of the full one.
      const target = join(work, "full disk take.webm");
      await answerSaveDialog(xvfb.display, target);
      await waitForFile(target, 60_000);
      const file = played(target);
      expect(file.errors).toBe("");
      expect(file.duration).toBeGreaterThan(2);
      expect(statSync(target).size).toBeLessThanOrEqual(2 * 1024 * 1024);
      await waitFor("the working file to go", async () => files(takesDir(home)).length === 0, 30_000);
    } catch (error) {
      throw explain(host, error);
    } finally {
      await host.stop();
      await run("umount", [takesDir(home)]).catch(() => undefined);
    }
  }, 400_000);
});
