// Starts the real host executable under an X display with a home folder of its own and connects Playwright
// to its page over the DevTools port. One launcher for the tests that drive the whole program.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { chromium, type Browser, type Page } from "playwright-core";

export const run = promisify(execFile);
export const repoRoot = resolve(import.meta.dirname, "..", "..", "..");
export const hostBuildDir = resolve(repoRoot, process.env.ZENTU_BUILD_DIR ?? "build");
export const hostExe = (name: string) => join(hostBuildDir, name);

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function waitFor<T>(
  what: string,
  probe: () => Promise<T | null | undefined | false>,
  timeoutMs = 30_000,
  everyMs = 200,
): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value !== null && value !== undefined && value !== false) return value;
    } catch (error) {
      last = error;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
}

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const port = (server.address() as { port: number }).port;
      server.close(() => done(port));
    });
  });
}

/** Runs an X client on `display`. */
export const xrun = (display: string, cmd: string, args: string[]) =>
  run(cmd, args, { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 * 1024 * 1024 });

/** Starts Xvfb on `display` unless a server already answers there; returns the process it started, if any. */
export async function ensureXvfb(display: string): Promise<ChildProcess | null> {
  const ready = async () => {
    try {
      await xrun(display, "xdpyinfo", []);
      return true;
    } catch {
      return false;
    }
  };
  if (await ready()) return null;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
  await waitFor("Xvfb", ready, 15_000);
  return xvfb;
}

export interface HostOptions {
  display: string;
  /** The home folder; XDG_DATA_HOME is its "data" sub-folder, so the deck and local storage carry over. */
  home: string;
  /** An MJPEG file fed as the camera (with a fake microphone). */
  fakeVideo?: string;
  executable?: string;
  /** Adds --disable-gpu: the page then has no WebGL, and the vision tasks cannot read camera frames. */
  disableGpu?: boolean;
  env?: Record<string, string>;
  /** False when the host runs on a platform without X windows (QT_QPA_PLATFORM=minimal): `win` is then empty. */
  x11Window?: boolean;
}

export interface RunningHost {
  child: ChildProcess;
  browser: Browser;
  page: Page;
  /** The X window id of the main window. */
  win: string;
  /** Milliseconds from the spawn to the page's header on screen. */
  startedInMs: number;
  exited: Promise<number | null>;
  log(): string;
  /** Closes the window as a window manager does and resolves to the exit code (a kill after 30 s). */
  close(): Promise<number | null>;
}

export const appDataDir = (home: string) => join(home, "data", "app.zentu.desktop");

export async function startHost(options: HostOptions): Promise<RunningHost> {
  const exe = options.executable ?? hostExe("zentu");
  if (!existsSync(exe)) throw new Error(`no host at ${exe}; build it or set ZENTU_BUILD_DIR`);
  const port = await freePort();
  // The host adds its own switches (WebGL on software GL, speech, autoplay) to these.
  const flags: string[] = [];
  if (options.disableGpu) flags.push("--disable-gpu");
  if (options.fakeVideo) {
    flags.push(
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      `--use-file-for-fake-video-capture=${options.fakeVideo}`,
    );
  }
  const began = Date.now();
  const child = spawn(exe, [], {
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      DISPLAY: options.display,
      HOME: options.home,
      XDG_DATA_HOME: join(options.home, "data"),
      XDG_CONFIG_HOME: join(options.home, "config"),
      XDG_CACHE_HOME: join(options.home, "cache"),
      XDG_RUNTIME_DIR: options.home,
      QT_QPA_PLATFORM: "xcb",
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: flags.join(" "),
      ...options.env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stdout?.on("data", (d) => (log += String(d)));
  child.stderr?.on("data", (d) => (log += String(d)));
  const exited = new Promise<number | null>((done) => child.once("exit", (code) => done(code)));
  try {
    const browser = await waitFor("the DevTools endpoint", () =>
      chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true } as never),
    );
    const page = await waitFor("the page", async () => browser.contexts()[0]?.pages()[0]);
    await page.waitForSelector(".app > header", { timeout: 60_000 });
    const startedInMs = Date.now() - began;
    const win = options.x11Window === false ? "" : await waitFor("the window", async () => {
      const { stdout } = await xrun(options.display, "xdotool", ["search", "--onlyvisible", "--pid", String(child.pid), "--name", "^Zentu$"]);
      return stdout.trim().split("\n")[0];
    });
    return {
      child,
      browser,
      page,
      win,
      startedInMs,
      exited,
      log: () => log,
      async close() {
        await browser.close().catch(() => undefined);
        if (child.exitCode !== null) return child.exitCode;
        if (win === "") {
          child.kill("SIGTERM");
          return Promise.race([exited, sleep(30_000).then(() => (child.kill("SIGKILL"), exited))]);
        }
        // A close that arrives while the page is busy can be missed: ask again every few seconds.
        const end = Date.now() + 30_000;
        while (Date.now() < end) {
          await xrun(options.display, hostExe("x11-close"), [win]).catch(() => undefined);
          const code = await Promise.race([exited, sleep(3000).then(() => "timeout" as const)]);
          if (code !== "timeout") return code;
        }
        child.kill("SIGKILL");
        await exited;
        throw new Error("the host did not end within 30 s of closing its window");
      },
    };
  } catch (error) {
    child.kill("SIGKILL");
    throw new Error(`${String(error)}\nhost output:\n${log.slice(-3000)}`);
  }
}

/** Takes a picture of one window and counts its pixels within `fuzz` of `colour` (for example "#ff00c8"). */
export async function countColour(display: string, win: string, file: string, colour: string, fuzz = "12%"): Promise<number> {
  await xrun(display, "import", ["-window", win, file]);
  const { stdout } = await run("convert", [
    file,
    "-alpha", "off",
    "-fuzz", fuzz,
    "-fill", "black", "+opaque", colour,
    "-fill", "white", "-opaque", colour,
    "-format", "%[fx:mean*w*h]",
    "info:",
  ]);
  return Math.round(Number(stdout.trim()));
}
