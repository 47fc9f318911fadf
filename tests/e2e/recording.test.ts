// Stage recording and replay buffer in Debian's Chromium (real WebCodecs encoders, real canvas capture) and
// inside the real host with only the devices faked; files checked by playing them and by ffprobe/ffmpeg.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";
import { answerSaveDialog, waitForFile } from "./support/saveDialog";
import { expectWholeSound, soundReport } from "./support/soundProbe";
import { loadMachine, startLiveHost, startRecording, statusLine } from "./support/liveHost";
import {
  appDataDir,
  findWindow,
  hostExe,
  makeHome,
  removeHome,
  sleep,
  startDisplay,
  windowGeometry,
  xrun,
  type RunningHost,
  type XDisplay,
} from "./support/host";

interface Played {
  width: number;
  height: number;
  endedAt: number;
  audioBytes: number;
  frames: number;
}

interface Saved {
  name: string;
  type: string;
  base64: string;
}

const StampName = /^zentu-(replay-)?(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z)\.webm$/;

/** The stamp in a file name back as a time. */
function stampTime(name: string): number {
  const m = StampName.exec(name);
  if (!m) throw new Error("not a recording name: " + name);
  const [date, time] = m[2].split("T");
  const [h, min, s, ms] = time.replace("Z", "").split("-");
  return Date.parse(`${date}T${h}:${min}:${s}.${ms}Z`);
}

let work: string;
let fileNo = 0;
function toFile(saved: Saved): string {
  const path = join(work, `${++fileNo}-${saved.name}`);
  writeFileSync(path, Buffer.from(saved.base64, "base64"));
  return path;
}

function probe(path: string) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height", "-of", "json", path], {
    encoding: "utf8",
  });
  const streams = JSON.parse(out).streams as { codec_type: string; codec_name: string; width?: number; height?: number }[];
  // Decoding the whole file is the real test: any damaged frame or missing reference is reported here.
  const decode = execFileSync("ffmpeg", ["-v", "error", "-i", path, "-f", "null", "-"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const times = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "csv=p=0", path],
    { encoding: "utf8" },
  )
    .trim()
    .split("\n")
    .map(Number);
  const format = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path], { encoding: "utf8" });
  let longestJump = 0;
  for (let i = 1; i < times.length; i++) longestJump = Math.max(longestJump, times[i] - times[i - 1]);
  return {
    streams,
    decodeErrors: decode.trim(),
    lastVideoTime: times[times.length - 1],
    videoFrames: times.length,
    /** What the file's header says, as players read it (NaN for "N/A"). */
    duration: Number(format.trim()),
    longestJump,
  };
}

/** The stage second painted into a frame (the canvas is grey 40 + 4 per second), read with ffmpeg. */
function secondAt(path: string, at: number): number {
  const raw = execFileSync(
    "ffmpeg",
    ["-v", "error", "-ss", String(at), "-i", path, "-frames:v", "1", "-vf", "crop=200:200:0:0,scale=1:1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  return Math.round((raw[0] - 40) / 4);
}

/**
 * Sets up the page: an animated 1280x720 canvas whose grey level tells the second since `resetClock`, and
 * a tone as the mix track.
 */
async function preparePage(page: Page) {
  await page.evaluate(async () => {
    const w = window as unknown as Record<string, unknown>;
    const canvas = document.createElement("canvas");
    canvas.width = 1280;
    canvas.height = 720;
    document.body.append(canvas);
    const ctx = canvas.getContext("2d")!;
    let t0 = performance.now();
    const resetClock = () => (t0 = performance.now());
    const paint = () => {
      const elapsed = (performance.now() - t0) / 1000;
      const grey = Math.min(255, 40 + 4 * Math.floor(elapsed));
      ctx.fillStyle = `rgb(${grey},${grey},${grey})`;
      ctx.fillRect(0, 0, 1280, 720);
      ctx.fillStyle = "#c03";
      ctx.fillRect(300 + ((elapsed * 400) % 800), 300, 120, 120);
      requestAnimationFrame(paint);
    };
    paint();
    const audio = new AudioContext();
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    gain.gain.value = 0.2;
    const out = audio.createMediaStreamDestination();
    tone.connect(gain).connect(out);
    tone.start();
    await audio.resume();
    const toBase64 = async (blob: Blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = "";
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const playThrough = async (blob: Blob) => {
      const video = document.createElement("video");
      video.src = URL.createObjectURL(blob);
      document.body.append(video);
      await new Promise<void>((resolve, reject) => {
        video.onloadedmetadata = () => resolve();
        video.onerror = () => reject(new Error(`media error ${video.error?.code}: ${video.error?.message}`));
      });
      video.playbackRate = 4;
      const ended = new Promise<void>((resolve, reject) => {
        video.onended = () => resolve();
        video.onerror = () => reject(new Error(`media error ${video.error?.code}: ${video.error?.message}`));
        setTimeout(() => reject(new Error(`not ended; stuck at ${video.currentTime}`)), 40_000);
      });
      await video.play();
      await ended;
      const v = video as HTMLVideoElement & { webkitAudioDecodedByteCount?: number };
      const played = {
        width: video.videoWidth,
        height: video.videoHeight,
        endedAt: video.currentTime,
        audioBytes: v.webkitAudioDecodedByteCount ?? -1,
        frames: video.getVideoPlaybackQuality().totalVideoFrames,
      };
      URL.revokeObjectURL(video.src);
      video.remove();
      return played;
    };
    // Built at run time: Vitest rewrites a literal import() inside test code, even in a browser function.
    const load = new Function("path", "return import(path)") as (path: string) => Promise<any>;
    const { StageRecorder, pickWebmType } = await load("/output/stageRecorder.ts");
    const { ReplayBuffer } = await load("/output/replayBuffer.ts");
    w.__rec = { resetClock, canvas, track: out.stream.getAudioTracks()[0], toBase64, playThrough, StageRecorder, ReplayBuffer, pickWebmType };
  });
}

describe("stage recording and replay buffer in Chromium", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  let page: Page;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "zentu-recording-"));
    server = await startDevServer();
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.goto(server.url + "/harness.html");
    await preparePage(page);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
    if (work && !process.env.ZENTU_KEEP_RECORDINGS) rmSync(work, { recursive: true, force: true });
  });

  it("records 3 seconds to a WebM that plays to its end at 1280x720 with sound", async () => {
    const result = await page.evaluate(async () => {
      const t = (window as unknown as { __rec: any }).__rec;
      const rec = new t.StageRecorder(t.canvas, () => t.track);
      const events: string[] = [];
      let stoppedAt = 0;
      const done = new Promise<{ file: Blob; name: string }>((resolve) => {
        rec.onRecordingComplete = (file: Blob, name: string) => {
          events.push("complete");
          resolve({ file, name });
        };
      });
      rec.onRecordingState = (on: boolean) => events.push("state " + on);
      rec.handleRecordingCommand("start");
      const recordingAfterStart = rec.recording;
      rec.handleRecordingCommand("start"); // changes nothing while recording
      // Three seconds from the encoder's first output: a busy machine can take seconds to start encoding.
      const startedAt = Date.now();
      for (let i = 0; i < 100 && rec.chunks.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
      await new Promise((r) => setTimeout(r, 3000));
      stoppedAt = Date.now();
      rec.handleRecordingCommand("toggle"); // a toggle while recording stops it
      // Stopping: no take is being made any more (a start would begin the next one); its file is finished.
      const whileStopping = [rec.recording, rec.takesFinishing];
      rec.handleRecordingCommand("stop"); // changes nothing while stopping
      const { file, name } = await done;
      const head = Array.from(new Uint8Array(await file.slice(0, 4).arrayBuffer()));
      t.last = file;
      return {
        type: t.pickWebmType(),
        events,
        recordingAfterStart,
        whileStopping,
        recordingAfter: rec.recording,
        stoppedAt,
        ranFor: (stoppedAt - startedAt) / 1000,
        name,
        fileType: file.type,
        size: file.size,
        head,
        saved: { name, type: file.type, base64: await t.toBase64(file) },
      };
    });
    const path = toFile(result.saved);
    const played = (await page.evaluate(() => (window as unknown as { __rec: any }).__rec.playThrough((window as unknown as { __rec: any }).__rec.last))) as Played;
    expect(result.type).toBe("video/webm;codecs=vp9,opus");
    expect(result.events).toEqual(["state true", "state false", "complete"]);
    expect(result.recordingAfterStart).toBe(true);
    expect(result.whileStopping).toEqual([false, 1]);
    expect(result.recordingAfter).toBe(false);
    expect(result.fileType).toBe("video/webm");
    expect(result.head).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    expect(result.name).toMatch(StampName);
    expect(result.name.startsWith("zentu-replay-")).toBe(false);
    // The stamp is taken when the recorder has delivered its last piece, just after the stop.
    expect(stampTime(result.name) - result.stoppedAt).toBeGreaterThanOrEqual(0);
    expect(stampTime(result.name) - result.stoppedAt).toBeLessThan(2000);
    expect([played.width, played.height]).toEqual([1280, 720]);
    // The file holds the whole time from start to stop (a busy encoder delivers late, but loses nothing).
    expect(result.ranFor).toBeGreaterThanOrEqual(3);
    expect(played.endedAt).toBeGreaterThan(result.ranFor - 1);
    expect(played.endedAt).toBeLessThan(result.ranFor + 1);
    expect(played.audioBytes).toBeGreaterThan(0);
    const info = probe(path);
    expect(info.decodeErrors).toBe("");
    expect(info.streams).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ codec_type: "video", codec_name: "vp9", width: 1280, height: 720 }),
        expect.objectContaining({ codec_type: "audio", codec_name: "opus" }),
      ]),
    );
    expect(info.lastVideoTime).toBeGreaterThan(2.5);
    expect(info.duration).toBeGreaterThan(info.lastVideoTime);
    expect(info.duration).toBeLessThan(info.lastVideoTime + 0.5);
  });

  it("replay: nothing in the first moment, a continuous clip after 10 s, two saves 5 s apart, off and on starts anew", async () => {
    const result = await page.evaluate(async () => {
      const t = (window as unknown as { __rec: any }).__rec;
      const buffer = new t.ReplayBuffer();
      const clips: { clip: Blob; name: string }[] = [];
      buffer.onSave = (clip: Blob, name: string) => clips.push({ clip, name });
      const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
      t.resetClock();
      buffer.start(t.canvas, t.track);
      const early = buffer.save();
      await wait(10_200);
      const at10 = buffer.save();
      await wait(5_000);
      const at15 = buffer.save();
      const ringAt15 = buffer.ring.length;
      buffer.stop();
      const afterStop = buffer.save();
      await wait(1_500);
      const lateAfterStop = buffer.save(); // pieces the stopped recorder still delivers are dropped
      buffer.start(t.canvas, t.track);
      const restartedAt = performance.now();
      await wait(3_200);
      // A loaded machine may deliver the new stream's opening late; wait for it rather than fail on timing.
      for (let i = 0; i < 50 && !buffer.ring.length; i++) await wait(200);
      const restarted = buffer.save();
      const restartedFor = (performance.now() - restartedAt) / 1000;
      buffer.stop();
      await buffer.settled(); // clips are written after the save, from what was buffered at that moment
      const out = [];
      for (const { clip, name } of clips) {
        out.push({ name, type: clip.type, played: await t.playThrough(clip), base64: await t.toBase64(clip) });
      }
      return { early, at10, at15, ringAt15, afterStop, lateAfterStop, restarted, restartedFor, clips: out };
    });
    expect(result.early).toBe(false);
    expect([result.at10, result.at15, result.restarted]).toEqual([true, true, true]);
    expect([result.afterStop, result.lateAfterStop]).toEqual([false, false]);
    expect(result.ringAt15).toBeLessThanOrEqual(30);
    expect(result.clips).toHaveLength(3);
    const [ten, fifteen, fresh] = result.clips;
    for (const c of result.clips) {
      expect(c.name).toMatch(StampName);
      expect(c.name.startsWith("zentu-replay-")).toBe(true);
      expect(c.type).toBe("video/webm");
      expect([c.played.width, c.played.height]).toEqual([1280, 720]);
      expect(c.played.audioBytes).toBeGreaterThan(0);
    }
    expect(stampTime(fifteen.name) - stampTime(ten.name)).toBeGreaterThan(4500);
    // Continuous: about as long as the buffer has run, decodable from start to end, starting at second 0.
    expect(ten.played.endedAt).toBeGreaterThan(6);
    expect(ten.played.endedAt).toBeLessThan(11.5);
    // The second save holds the same start and about five seconds more: the first emptied nothing.
    expect(fifteen.played.endedAt - ten.played.endedAt).toBeGreaterThan(4);
    expect(fifteen.played.endedAt).toBeLessThan(16.5);
    const tenFile = toFile({ name: ten.name, type: ten.type, base64: ten.base64 });
    const fifteenFile = toFile({ name: fifteen.name, type: fifteen.type, base64: fifteen.base64 });
    for (const f of [tenFile, fifteenFile]) expect(probe(f).decodeErrors).toBe("");
    // The page's canvas greys by the second since the page started; a clip's first frame shows where it began.
    const startTen = secondAt(tenFile, 0.1);
    expect(startTen).toBe(0);
    expect(secondAt(fifteenFile, 0.1)).toBe(startTen);
    // After switching off and on, the clip holds only the new stream.
    expect(fresh.played.endedAt).toBeGreaterThan(1);
    expect(fresh.played.endedAt).toBeLessThan(result.restartedFor + 1);
    const freshFile = toFile({ name: fresh.name, type: fresh.type, base64: fresh.base64 });
    expect(probe(freshFile).decodeErrors).toBe("");
    expect(secondAt(freshFile, 0.1)).toBeGreaterThanOrEqual(startTen + 16);
  }, 300_000);

  it(
    "replay after 45 s: the last 30 seconds only, from a key frame, play through from start to end",
    async () => {
      const result = await page.evaluate(async () => {
        const t = (window as unknown as { __rec: any }).__rec;
        const buffer = new t.ReplayBuffer();
        let saved: { clip: Blob; name: string } | null = null;
        buffer.onSave = (clip: Blob, name: string) => (saved = { clip, name });
        t.resetClock();
        buffer.start(t.canvas, t.track);
        const startedAt = performance.now();
        await new Promise((r) => setTimeout(r, 45_500));
        await buffer.settled();
        const ring = buffer.ring.length;
        const ok = buffer.save();
        const ranFor = (performance.now() - startedAt) / 1000;
        await buffer.settled();
        buffer.stop();
        const { clip, name } = saved!;
        return { ok, ring, ranFor, name, played: await t.playThrough(clip), base64: await t.toBase64(clip), size: clip.size };
      });
      expect(result.ok).toBe(true);
      expect(result.ring).toBeGreaterThanOrEqual(29);
      expect(result.ring).toBeLessThanOrEqual(31);
      const played = result.played as Played;
      expect([played.width, played.height]).toEqual([1280, 720]);
      expect(played.audioBytes).toBeGreaterThan(0);
      // The last 30 seconds, from the key frame opening the first piece inside them.
      expect(played.endedAt).toBeGreaterThan(28);
      expect(played.endedAt).toBeLessThan(31.5);
      const file = toFile({ name: result.name, type: "video/webm", base64: result.base64 });
      const info = probe(file);
      expect(info.decodeErrors).toBe("");
      expect(info.lastVideoTime).toBeGreaterThan(28);
      // The frames run on without a jump, and the header gives the length.
      expect(info.longestJump).toBeLessThanOrEqual(1);
      expect(info.duration).toBeGreaterThan(info.lastVideoTime);
      expect(info.duration).toBeLessThan(31.5);
      // What the frames show: nothing older than 30 s before the save at the start, the recent seconds at the end.
      const first = secondAt(file, 0.1);
      expect(first).toBeGreaterThanOrEqual(14);
      expect(first).toBeLessThanOrEqual(17);
      const last = secondAt(file, info.lastVideoTime - 0.2);
      expect(last).toBeGreaterThanOrEqual(43);
      expect(last).toBeLessThanOrEqual(46);
    },
    150_000,
  );
});

// ---- inside the host: the fake camera, and the fake microphone playing a continuous tone from a WAV file

const haveHost = existsSync(hostExe("zentu")) && existsSync(hostExe("x11-close"));
if (!haveHost) console.warn(`host recording tests skipped: build ${hostExe("zentu")} and x11-close (or set ZENTU_BUILD_DIR)`);

describe("recording and replay inside the host", () => {
  let xvfb: XDisplay;
  let hostWork: string;
  let tone: string;
  const homes: string[] = [];

  beforeAll(async () => {
    if (!haveHost) return;
    xvfb = await startDisplay();
    hostWork = mkdtempSync(join(tmpdir(), "zentu-host-recording-"));
    tone = join(hostWork, "tone.wav");
    // Two minutes of a steady 440 Hz tone; the engine loops the file as its microphone.
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ar", "48000", "-ac", "1", tone]);
  });
  afterAll(async () => {
    await xvfb?.stop();
    for (const home of homes) await removeHome(home);
    if (hostWork && !process.env.ZENTU_KEEP_RECORDINGS) rmSync(hostWork, { recursive: true, force: true });
  });

  /** The host with the fake camera and microphone, a replay key on the deck, in the live view. */
  async function liveHost(): Promise<RunningHost> {
    const home = makeHome("zentu-rec-home-");
    homes.push(home);
    mkdirSync(join(appDataDir(home), "assets"), { recursive: true });
    const replayKey = { id: "k-replay", name: "Replay", enabled: true, trigger: { kind: "hotkey", code: "F10" }, actions: [{ type: "replay" }], cooldownMs: 0, page: 0, slot: 0 };
    writeFileSync(join(appDataDir(home), "bindings.json"), JSON.stringify([replayKey]));
    return startLiveHost({ display: xvfb.display, home, tone });
  }

  it.skipIf(!haveHost)(
    "on a loaded machine a 20 s recording and a replay clip have the microphone's tone for their whole length; the clip is the last 30 s",
    async () => {
      const load = loadMachine();
      const host = await liveHost().catch((error) => {
        for (const loop of load) loop.kill("SIGKILL");
        throw error;
      });
      const startedAt = Date.now();
      try {
        const { page } = host;
        await startRecording(page);
        // Sound is there to record: the status line says nothing of a recording without it.
        expect(await statusLine(page)).not.toContain("without sound");
        const recordedFrom = Date.now();
        await sleep(20_000);
        await page.getByRole("button", { name: "Stop and save" }).click();
        const recording = join(hostWork, "loaded take.webm");
        await answerSaveDialog(xvfb.display, recording);
        await waitForFile(recording, 90_000);
        const took = (Date.now() - recordedFrom) / 1000;
        const rec = await soundReport(recording);
        expectWholeSound(rec, "recording");
        expect(rec.videoEnd).toBeGreaterThan(18);
        expect(rec.videoEnd).toBeLessThan(took + 1);

        // The buffer has run for well over 30 s: a clip holds the last 30 only.
        await sleep(Math.max(0, 40_000 - (Date.now() - startedAt)));
        await page.locator(".deck-rail .deck-key.mini").first().click();
        const replay = join(hostWork, "loaded replay.webm");
        await answerSaveDialog(xvfb.display, replay);
        await waitForFile(replay, 90_000);
        const clip = await soundReport(replay);
        expectWholeSound(clip, "replay clip");
        expect(clip.videoEnd).toBeGreaterThan(25);
        expect(clip.videoEnd).toBeLessThan(31.2);
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${host.log().slice(-3000)}`);
      } finally {
        for (const loop of load) loop.kill("SIGKILL");
        await host.stop();
      }
    },
    300_000,
  );

  it.skipIf(!haveHost)(
    "the close button during a recording stops it, shows its save dialog, and the window closes once the file is written",
    async () => {
      const host = await liveHost();
      try {
        const { page } = host;
        await startRecording(page);
        await sleep(4000);
        // The caption bar's close button, at the window's top right.
        const box = await windowGeometry(xvfb.display, host.win);
        await xrun(xvfb.display, "xdotool", ["mousemove", "--sync", String(box.x + box.width - 20), String(box.y + 16), "click", "1"]);
        const take = join(hostWork, "closed take.webm");
        await answerSaveDialog(xvfb.display, take);
        await waitForFile(take, 90_000);
        expect(await Promise.race([host.exited, sleep(30_000).then(() => "still running")])).toBe(0);
        const sound = await soundReport(take);
        expect(sound.videoEnd).toBeGreaterThan(3);
        expect(sound.audioEnd).toBeGreaterThan(3);
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${host.log().slice(-3000)}`);
      } finally {
        if (host.child.exitCode === null) await host.stop();
      }
    },
    240_000,
  );

  it.skipIf(!haveHost)(
    "SIGTERM during a recording, or while its save dialog is open, writes the take to the videos folder and says where",
    async () => {
      for (const moment of ["recording", "dialog open"] as const) {
        const host = await liveHost();
        try {
          const { page } = host;
          await startRecording(page);
          await sleep(4000);
          if (moment === "dialog open") {
            await page.getByRole("button", { name: "Stop and save" }).click();
            await findWindow(xvfb.display, "^Save As$", 60_000);
          }
          host.child.kill("SIGTERM");
          expect(await Promise.race([host.exited, sleep(60_000).then(() => "still running")]), moment).toBe(0);
          const said = /zentu: quitting on a signal: saving to (.+)/.exec(host.stderr());
          expect(said, `${moment}: ${host.stderr().slice(-1500)}`).not.toBeNull();
          const take = said![1].trim();
          expect(take.startsWith(join(host.home, "Videos") + "/"), take).toBe(true);
          expect(take.endsWith(".webm"), take).toBe(true);
          const sound = await soundReport(take);
          expect(sound.videoEnd, moment).toBeGreaterThan(3);
          expect(sound.audioEnd, moment).toBeGreaterThan(3);
        } catch (error) {
          throw new Error(`${String(error)}\nhost output:\n${host.log().slice(-3000)}`);
        } finally {
          if (host.child.exitCode === null) await host.stop("SIGKILL");
        }
      }
    },
    300_000,
  );
});
