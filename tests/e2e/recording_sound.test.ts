// The sound of a long take on a loaded machine without a sound server, inside the real host with only the
// devices faked (the camera from a file, a steady tone as the microphone). Without an output device the
// engine drives the audio graph from a timer that skips the turns a busy machine makes it miss, so the
// graph's clock runs slow against real time; the take must still have its sound from start to stop.
// ZENTU_LONG_TAKE_S sets the take's length (60 s unless set; 240 for the four-minute run).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { appDataDir, hostExe, makeHome, removeHome, sleep, startDisplay, type RunningHost, type XDisplay } from "./support/host";
import { answerSaveDialog, waitForFile } from "./support/saveDialog";
import { expectWholeSound, soundReport } from "./support/soundProbe";
import { loadMachine, startLiveHost, startRecording, statusLine } from "./support/liveHost";

const haveHost = existsSync(hostExe("zentu"));
const TakeSeconds = Number(process.env.ZENTU_LONG_TAKE_S ?? 60);

describe.skipIf(!haveHost)("a long take on a loaded machine without a sound server", () => {
  let xvfb: XDisplay;
  let work: string;
  let home: string;

  beforeAll(async () => {
    xvfb = await startDisplay();
    work = mkdtempSync(join(tmpdir(), "zentu-long-take-"));
    home = makeHome("zentu-long-take-home-");
  });
  afterAll(async () => {
    await xvfb?.stop();
    if (home) await removeHome(home);
    if (work && !process.env.ZENTU_KEEP_RECORDINGS) rmSync(work, { recursive: true, force: true });
  });

  it(
    `a ${TakeSeconds} s take and a replay clip have the tone from start to end, and the status line never says sound was lost`,
    async () => {
      const tone = join(work, "tone.wav");
      execFileSync("ffmpeg", ["-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ar", "48000", "-ac", "1", tone]);
      mkdirSync(join(appDataDir(home), "assets"), { recursive: true });
      const replayKey = { id: "k-replay", name: "Replay", enabled: true, trigger: { kind: "hotkey", code: "F10" }, actions: [{ type: "replay" }], cooldownMs: 0, page: 0, slot: 0 };
      writeFileSync(join(appDataDir(home), "bindings.json"), JSON.stringify([replayKey]));
      const load = loadMachine();
      let host: RunningHost | null = null;
      try {
        host = await startLiveHost({
          display: xvfb.display,
          home,
          tone,
          // No sound server to reach, whatever the machine runs: the engine then has no output device.
          env: { PULSE_SERVER: join(work, "no-sound-server") },
          readyTimeoutMs: 180_000,
          previewTimeoutMs: 90_000,
          cameraTimeoutMs: 120_000,
        });
        const { page } = host;
        await startRecording(page, 30_000);
        // What the status line says while the take runs, looked at every second.
        const said = new Set<string>();
        const end = Date.now() + TakeSeconds * 1000;
        while (Date.now() < end) {
          said.add(await statusLine(page));
          await sleep(1000);
        }
        const stopAt = Date.now();
        await page.getByRole("button", { name: "Stop and save" }).click();
        const take = join(work, "long take.webm");
        await answerSaveDialog(xvfb.display, take, async () => console.info(`stop to dialog: ${((Date.now() - stopAt) / 1000).toFixed(1)} s`));
        await waitForFile(take, 180_000);
        said.add(await statusLine(page));
        const sound = await soundReport(take);
        expectWholeSound(sound, "take");
        expect(sound.videoEnd).toBeGreaterThan(TakeSeconds - 3);
        const lost = [...said].filter((text) => /sound/i.test(text));
        expect(lost, [...said].join(" | ")).toEqual([]);

        // The buffer has run for longer than it keeps: the clip is its last 30 s, with their sound.
        await page.locator(".deck-rail .deck-key.mini").first().click();
        const replay = join(work, "long take replay.webm");
        await answerSaveDialog(xvfb.display, replay);
        await waitForFile(replay, 120_000);
        const clip = await soundReport(replay);
        expectWholeSound(clip, "replay clip");
        expect(clip.videoEnd).toBeGreaterThan(25);
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${host?.log().slice(-3000) ?? ""}`);
      } finally {
        for (const loop of load) loop.kill("SIGKILL");
        await host?.stop();
      }
    },
    (TakeSeconds + 600) * 1000,
  );
});
