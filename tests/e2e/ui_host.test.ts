// The settings inside the real host: choosing a background recolours the window's caption and border (the
// host draws them), and the choice is applied again at the next start; Copy puts the overlay page's address
// on the desktop's clipboard while the page cannot read the clipboard; a chosen microphone is the one heard
// after a restart.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  findWindow,
  xrun,
  makeHome,
  removeHome,
  screenPixel,
  startDisplay,
  startHost,
  waitFor,
  windowGeometry,
  type RunningHost,
  type XDisplay,
} from "./support/host";
import { testdata } from "./support/browser";

let xvfb: XDisplay | null = null;
let home = "";

const pixel = (x: number, y: number) => screenPixel(xvfb!.display, x, y, join(home, "shot.png"));
const mainWindow = async () => windowGeometry(xvfb!.display, await findWindow(xvfb!.display, "^Zentu"));

/** Starts the host on the shared home folder, so local storage carries over from one start to the next. */
const start = (): Promise<RunningHost> => startHost({ display: xvfb!.display, home, disableGpu: true });

beforeAll(async () => {
  xvfb = await startDisplay();
  home = makeHome("zentu-ui-host-");
}, 30_000);

afterAll(async () => {
  await xvfb?.stop();
  if (home) await removeHome(home);
});

describe("the surface theme in the host", () => {
  it("recolours the caption and border when python is chosen, and again at the next start", { timeout: 240_000 }, async () => {
    const first = await start();
    try {
      const w = await mainWindow();
      const caption = () => pixel(w.x + Math.floor(w.width / 2), w.y + 6);
      const border = () => pixel(w.x, w.y + Math.floor(w.height / 2));
      // jellyfish, applied at start, is the host's own default too
      expect(await caption()).toBe("1f1620");

      await first.page.getByRole("button", { name: "App settings" }).click();
      await first.page.getByRole("button", { name: "Appearance" }).click();
      await first.page.getByRole("button", { name: "Background Python" }).click();
      await waitFor("the python caption", async () => (await caption()) === "161e16", 5000);
      expect(await border()).toBe("2c3a2c");
      expect(await first.page.evaluate(() => localStorage.getItem("zentu.theme.surface"))).toBe("python");
    } catch (error) {
      throw new Error(`${String(error)}\nhost output:\n${first.log().slice(-3000)}`);
    } finally {
      await first.close(); // like a user closes the window, so the web view writes its storage out
    }

    const second = await start();
    try {
      const w = await mainWindow();
      await waitFor("the stored theme's caption", async () => (await pixel(w.x + Math.floor(w.width / 2), w.y + 6)) === "161e16", 10_000);
    } finally {
      await second.stop();
    }
  });
});

/** The desktop clipboard as another program reads it ("" when it holds no text). */
const desktopClipboard = async () =>
  (await xrun(xvfb!.display, "xclip", ["-o", "-selection", "clipboard"]).catch(() => ({ stdout: "" }))).stdout;

describe("Copy in the settings", () => {
  it("puts the overlay page's address on the desktop clipboard; the page still cannot read it", { timeout: 240_000 }, async () => {
    const host = await start();
    try {
      await host.page.getByRole("button", { name: "App settings" }).click();
      await host.page.getByRole("button", { name: "Devices" }).click();
      const address = (await host.page.locator(".obs-url-row code").textContent())?.trim();
      expect(address).toMatch(/^http:\/\/(localhost|127\.0\.0\.1):5175\/overlay\/$/);
      expect(await desktopClipboard()).not.toBe(address);
      await host.page.getByRole("button", { name: "Copy", exact: true }).click();
      await waitFor("the address on the clipboard", async () => (await desktopClipboard()) === address, 10_000);
      // Reading stays refused, also while the page has the focus and the clipboard holds text.
      const read = await host.page.evaluate(() =>
        navigator.clipboard.readText().then(
          (text) => `read: ${text}`,
          (error: Error) => `refused: ${error.name}`,
        ),
      );
      expect(read).toBe("refused: NotAllowedError");
    } catch (error) {
      throw new Error(`${String(error)}\nhost output:\n${host.log().slice(-3000)}`);
    } finally {
      await host.close();
    }
  });
});

describe("the chosen microphone in the host", () => {
  /** The label of the device each track of the stage's stream comes from. */
  const heard = (host: RunningHost) =>
    host.page.evaluate(() => {
      const stream = (document.querySelector(".stage video") as HTMLVideoElement | null)?.srcObject as MediaStream | null;
      return stream?.getAudioTracks()[0]?.label ?? "";
    });

  it("is the one heard after a restart in the same home, and the settings still show it", { timeout: 300_000 }, async () => {
    const devicesHome = makeHome("zentu-devices-");
    const camera = testdata("video/camera_video.mjpeg");
    const open = () => startHost({ display: xvfb!.display, home: devicesHome, disableGpu: true, fakeVideo: camera });
    const microphone = (host: RunningHost) => host.page.getByLabel("Microphone");
    try {
      const first = await open();
      try {
        await waitFor("the default microphone", async () => (await heard(first)) === "Fake Default Audio Input", 60_000);
        await first.page.getByRole("button", { name: "App settings" }).click();
        await first.page.getByRole("button", { name: "Devices" }).click();
        await microphone(first).selectOption({ label: "Fake Audio Input 2" });
        await waitFor("the chosen microphone", async () => (await heard(first)) === "Fake Audio Input 2", 30_000);
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${first.log().slice(-3000)}`);
      } finally {
        await first.close();
      }

      const second = await open();
      try {
        await waitFor("the microphone chosen before the restart", async () => (await heard(second)) === "Fake Audio Input 2", 60_000);
        // Nothing else is asked for afterwards, and the line names no missing device.
        await second.page.waitForFunction(() => !document.querySelector("header .status")?.textContent?.includes("camera…"), undefined, { timeout: 60_000 });
        expect(await heard(second)).toBe("Fake Audio Input 2");
        expect((await second.page.locator("header .status").allTextContents()).join(" ")).not.toContain("is not connected");
        await second.page.getByRole("button", { name: "App settings" }).click();
        await second.page.getByRole("button", { name: "Devices" }).click();
        const shown = await microphone(second).evaluate((select: HTMLSelectElement) => select.selectedOptions[0]?.textContent);
        expect(shown).toBe("Fake Audio Input 2");
      } catch (error) {
        throw new Error(`${String(error)}\nhost output:\n${second.log().slice(-3000)}`);
      } finally {
        await second.close();
      }
    } finally {
      await removeHome(devicesHome);
    }
  });
});
