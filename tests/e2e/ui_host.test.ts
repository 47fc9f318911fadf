// The surface theme inside the real host: choosing a background in the settings recolours the window's
// caption and border (the host draws them), and the choice is applied again at the next start.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { promisify } from "node:util";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const run = promisify(execFile);
const repoRoot = resolve(import.meta.dirname, "..", "..");
const hostBinary = process.env.ZENTU_HOST ?? resolve(repoRoot, "build", "zentu");
const DISPLAY = ":47";
// Closes a window the way a window manager does; built beside the host (tests/host/tools/x11_close.c).
const x11Close = process.env.ZENTU_X11_CLOSE ?? join(dirname(hostBinary), "x11-close");

let xvfb: ChildProcess | null = null;
let home = "";
let hostLog = "";

const xenv = () => ({ ...process.env, DISPLAY });
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function waitFor<T>(what: string, probe: () => Promise<T | null | undefined | false>, timeoutMs = 20_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value !== null && value !== undefined && value !== false) return value;
    } catch (error) {
      last = error;
    }
    await sleep(150);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}\n${hostLog.slice(-2000)}`);
}

function freePort(): Promise<number> {
  return new Promise((done, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => done(port));
    });
    server.on("error", reject);
  });
}

async function pixel(x: number, y: number): Promise<string> {
  const shot = join(home, "shot.png");
  await run("import", ["-window", "root", shot], { env: xenv() });
  const { stdout } = await run("convert", [shot, "-format", `%[hex:p{${x},${y}}]`, "info:"]);
  return stdout.trim().slice(0, 6).toLowerCase();
}

async function windowId(): Promise<string> {
  return waitFor("the window", async () => (await run("xdotool", ["search", "--onlyvisible", "--name", "^Zentu"], { env: xenv() })).stdout.trim().split("\n")[0]);
}

async function mainWindow() {
  const id = await waitFor("the window", async () => (await run("xdotool", ["search", "--onlyvisible", "--name", "^Zentu"], { env: xenv() })).stdout.trim().split("\n")[0]);
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id], { env: xenv() });
  const v = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

interface RunningHost {
  page: Page;
  /** `graceful`: closed like a user closes the window, so the web view writes its storage out (a kill loses it). */
  close(graceful?: boolean): Promise<void>;
}

/** Starts the host on the shared home folder, so local storage carries over from one start to the next. */
async function startHost(): Promise<RunningHost> {
  const port = await freePort();
  const dataHome = join(home, "data");
  const host = spawn(hostBinary, [], {
    env: {
      ...xenv(),
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      QT_QPA_PLATFORM: "xcb",
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  host.stdout?.on("data", (d) => (hostLog += String(d)));
  host.stderr?.on("data", (d) => (hostLog += String(d)));
  const browser: Browser = await waitFor("the DevTools endpoint", () =>
    chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true } as never),
  );
  const page = await waitFor("the page", async () => browser.contexts()[0]?.pages()[0]);
  await page.waitForSelector(".app > header", { timeout: 30_000 });
  return {
    page,
    async close(graceful = false) {
      await browser.close().catch(() => undefined);
      if (graceful && host.exitCode === null) {
        if (!existsSync(x11Close)) throw new Error(`no ${x11Close}; build the target x11-close or set ZENTU_X11_CLOSE`);
        const id = await windowId().catch(() => "");
        if (id) await run(x11Close, [id], { env: xenv() }).catch(() => undefined);
        await Promise.race([new Promise((r) => host.once("exit", r)), sleep(30_000)]);
      }
      if (host.exitCode === null) {
        host.kill("SIGTERM");
        await Promise.race([new Promise((r) => host.once("exit", r)), sleep(5000)]);
        if (host.exitCode === null) host.kill("SIGKILL");
      }
    },
  };
}

beforeAll(async () => {
  if (!existsSync(hostBinary)) throw new Error(`no host at ${hostBinary}; build it first (scripts/build.sh) or set ZENTU_HOST`);
  const ready = async () => {
    try {
      await run("xdpyinfo", [], { env: xenv() });
      return true;
    } catch {
      return false;
    }
  };
  if (!(await ready())) {
    xvfb = spawn("Xvfb", [DISPLAY, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
    await waitFor("Xvfb", ready, 10_000);
  }
  home = mkdtempSync(join(tmpdir(), "zentu-ui-host-"));
}, 30_000);

afterAll(() => {
  xvfb?.kill("SIGTERM");
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("the surface theme in the host", () => {
  it("recolours the caption and border when python is chosen, and again at the next start", { timeout: 240_000 }, async () => {
    const first = await startHost();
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
      throw new Error(`${String(error)}\nhost output:\n${hostLog.slice(-3000)}`);
    } finally {
      await first.close(true);
    }

    const second = await startHost();
    try {
      const w = await mainWindow();
      await waitFor("the stored theme's caption", async () => (await pixel(w.x + Math.floor(w.width / 2), w.y + 6)) === "161e16", 10_000);
    } finally {
      await second.close();
    }
  });
});
