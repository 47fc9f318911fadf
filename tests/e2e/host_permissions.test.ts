// The camera and microphone as a user meets them in the real host: started with the environment of
// scripts/run.sh and a fake camera device only, nothing answers the engine's permission prompt but the host
// itself. It grants the page's own camera-and-microphone request, so the camera's frames reach the stage; it
// refuses every other request at once, and a refused request ends in the page's capture error row.
import { existsSync, readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { testdata } from "./support/browser";
import { hostExe, removeHome, startDisplay, startHost, waitFor, type RunningHost, type XDisplay } from "./support/host";

const camera = testdata("video/gestures_sequence.mjpeg");
const haveHost = existsSync(hostExe("zentu")) && existsSync(hostExe("x11-close"));
if (!haveHost) console.warn(`host permission tests skipped: build ${hostExe("zentu")} and x11-close (or set ZENTU_BUILD_DIR)`);

let xvfb: XDisplay | null = null;

beforeAll(async () => {
  if (haveHost) xvfb = await startDisplay();
}, 30_000);

afterAll(async () => {
  await xvfb?.stop();
});

/** A 32x18 sample of the stage canvas; null while it has no size. */
const stageSample = (page: Page) =>
  page.evaluate(() => {
    const stage = document.querySelector<HTMLCanvasElement>(".stage canvas");
    if (!stage || stage.width === 0) return null;
    const small = document.createElement("canvas");
    small.width = 32;
    small.height = 18;
    const ctx = small.getContext("2d")!;
    ctx.drawImage(stage, 0, 0, 32, 18);
    return Array.from(ctx.getImageData(0, 0, 32, 18).data);
  });

/** The camera's frames on the stage: the camera video plays a live track, and the stage changes from one
 *  sample to the next (the fake camera's hand moves) without being one flat colour. */
async function framesOnStage(page: Page, timeoutMs: number): Promise<void> {
  let previous: number[] | null = null;
  await waitFor("the camera's frames on the stage", async () => {
    const camera = await page.evaluate(() => {
      const video = document.querySelector<HTMLVideoElement>(".stage video");
      const stream = video?.srcObject as MediaStream | null | undefined;
      const track = stream?.getVideoTracks()[0];
      return { live: track?.readyState === "live", playing: !!video && video.readyState >= 2 && video.currentTime > 0 };
    });
    const sample = await stageSample(page);
    const before = previous;
    previous = sample;
    if (!camera.live || !camera.playing || !sample || !before) return false;
    let changed = 0;
    for (let i = 0; i < sample.length; i++) changed += Math.abs(sample[i] - before[i]);
    const min = Math.min(...sample.filter((_, i) => i % 4 !== 3));
    const max = Math.max(...sample.filter((_, i) => i % 4 !== 3));
    return changed > 0 && max - min > 40;
  }, timeoutMs, 500);
}

const statusAndError = (page: Page) =>
  page.evaluate(() => ({
    status: document.querySelector(".app > header .status")?.textContent ?? "",
    error: document.querySelector(".capture-error h3")?.textContent ?? null,
  }));

describe.skipIf(!haveHost)("camera and microphone permission in the host", () => {
  it("started as scripts/run.sh starts it, with only a fake camera device, the stage shows the camera within 30 s", { timeout: 150_000 }, async () => {
    const host = await startHost({ display: xvfb!.display, userEnvironment: true, fakeVideo: camera });
    try {
      // Nothing of ours answers the prompt: the engine's switches are the fake devices alone.
      const environ = readFileSync(`/proc/${host.child.pid}/environ`, "utf8").split("\0");
      const flags = environ.find((v) => v.startsWith("QTWEBENGINE_CHROMIUM_FLAGS=")) ?? "";
      expect(flags).toContain("--use-fake-device-for-media-stream");
      expect(flags).not.toMatch(/fake-ui|auto-accept|auto-select/);
      expect(environ.some((v) => /^(QT_QPA_PLATFORM|XDG_DATA_HOME|XDG_CONFIG_HOME)=/.test(v))).toBe(false);

      await framesOnStage(host.page, 30_000);
      expect(await statusAndError(host.page)).toMatchObject({ error: null });
      expect((await statusAndError(host.page)).status).not.toBe("starting camera…");
      // The microphone came with it, in the same stream.
      expect(await host.page.evaluate(() => ((document.querySelector(".stage video") as HTMLVideoElement).srcObject as MediaStream).getAudioTracks().length)).toBe(1);
      expect(await host.close()).toBe(0);
    } finally {
      if (host.child.exitCode === null) host.child.kill("SIGKILL");
      await removeHome(host.home);
    }
  });

  describe("requests the host refuses", () => {
    let host: RunningHost;
    beforeAll(async () => {
      host = await startHost({ display: xvfb!.display, fakeVideo: camera });
    }, 120_000);
    afterAll(async () => {
      if (host) {
        await host.stop();
        await removeHome(host.home);
      }
    });

    it("answers screen capture, location and notifications at once, with a refusal", async () => {
      const answers = await host.page.evaluate(async () => {
        const within = <T>(p: Promise<T>) => Promise.race([p, new Promise<string>((r) => setTimeout(() => r("no answer"), 10_000))]);
        const screen = within(
          navigator.mediaDevices
            .getUserMedia({ video: { mandatory: { chromeMediaSource: "desktop" } } } as unknown as MediaStreamConstraints)
            .then((s) => (s.getTracks().forEach((t) => t.stop()), "granted"), (e: DOMException) => e.name),
        );
        const screenWithSound = within(
          navigator.mediaDevices
            .getUserMedia({
              audio: { mandatory: { chromeMediaSource: "desktop" } },
              video: { mandatory: { chromeMediaSource: "desktop" } },
            } as unknown as MediaStreamConstraints)
            .then((s) => (s.getTracks().forEach((t) => t.stop()), "granted"), (e: DOMException) => e.name),
        );
        const location = within(
          new Promise<string>((done) => navigator.geolocation.getCurrentPosition(() => done("granted"), (e) => done(`error ${e.code}`))),
        );
        const notifications = within(Notification.requestPermission());
        return { screen: await screen, screenWithSound: await screenWithSound, location: await location, notifications: await notifications };
      });
      expect(answers).toEqual({ screen: "NotAllowedError", screenWithSound: "NotAllowedError", location: "error 1", notifications: "denied" });
    });

    it("a refused request ends in the capture error row, and Retry camera then brings the camera", { timeout: 120_000 }, async () => {
      const { page } = host;
      await framesOnStage(page, 60_000);
      // From the next page load on, the page's camera step asks for the screen instead: a request the host
      // refuses, exactly as it would refuse the camera to another origin or window.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Page.enable");
      await cdp.send("Page.addScriptToEvaluateOnNewDocument", {
        source: `(() => {
          const media = navigator.mediaDevices;
          const ask = media.getUserMedia.bind(media);
          media.getUserMedia = (constraints) => window.__askForTheScreen === false
            ? ask(constraints)
            : ask({ video: { mandatory: { chromeMediaSource: "desktop" } } });
        })();`,
      });
      await page.reload();
      await page.waitForSelector(".capture-error", { timeout: 60_000 });
      expect((await statusAndError(page)).error).toBe("Camera and microphone access was denied");
      expect(await page.locator(".capture-error button").textContent()).toBe("Retry camera");

      await page.evaluate(() => ((window as unknown as { __askForTheScreen: boolean }).__askForTheScreen = false));
      await page.locator(".capture-error button").click();
      await framesOnStage(page, 60_000);
      expect((await statusAndError(page)).error).toBeNull();
    });
  });
});
