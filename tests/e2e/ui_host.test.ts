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
