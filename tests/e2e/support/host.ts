// The one launcher of the real host for the end-to-end tests: a private X display on a free number, the host
// executable with a home folder of its own (or one reused, so the deck and local storage carry over), and
// Playwright connected to its page over the DevTools port. Only the devices are faked (a camera from an MJPEG
// file and a microphone); the host answers the web engine's permission requests itself, as for a user.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { isAbsolute, join, resolve } from "node:path";
import { promisify } from "node:util";
import { chromium, type Browser, type Page } from "playwright-core";

export const run = promisify(execFile);
export const repoRoot = resolve(import.meta.dirname, "..", "..", "..");
export const hostBuildDir = resolve(repoRoot, process.env.ZENTU_BUILD_DIR ?? "build");
export const hostExe = (name: string) => join(hostBuildDir, name);

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `probe` until it gives a value other than null, undefined or false; a probe that throws counts as
 * not yet. The error names `what`, the probe's last failure and, when given, the tail of `log()`.
 */
export async function waitFor<T>(
  what: string,
  probe: () => Promise<T | null | undefined | false>,
  timeoutMs = 30_000,
  everyMs = 200,
  log?: () => string,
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
  const tail = log?.().slice(-2000);
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}${tail ? `\n${tail}` : ""}`);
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

/** The first visible window on `display` whose name matches `name` (a regular expression, as xdotool takes it). */
export const findWindow = (display: string, name: string, timeoutMs = 30_000, pid?: number) =>
  waitFor(`the window "${name}"`, async () => {
    const byPid = pid === undefined ? [] : ["--pid", String(pid)];
    const { stdout } = await xrun(display, "xdotool", ["search", "--onlyvisible", ...byPid, "--name", name]);
    return stdout.trim().split("\n")[0];
  }, timeoutMs);

export interface XDisplay {
  /** ":N" */
  display: string;
  stop(): Promise<void>;
}

/**
 * Starts Xvfb on a display number that is free at that moment (the server picks it and tells us), so tests
 * never collide on a fixed number. ZENTU_TEST_DISPLAY names a display already running instead.
 */
export async function startDisplay(): Promise<XDisplay> {
  const given = process.env.ZENTU_TEST_DISPLAY;
  if (given) return { display: given, stop: async () => undefined };
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let told = "";
  let errors = "";
  xvfb.stdio[3]!.on("data", (d) => (told += String(d)));
  xvfb.stderr!.on("data", (d) => (errors += String(d)));
  const number = await waitFor("Xvfb to pick a display", async () => {
    if (xvfb.exitCode !== null) throw new Error(`Xvfb ended: ${errors.slice(-500)}`);
    return /^\d+\n/.test(told) ? told.trim() : null;
  }, 15_000, 50);
  const display = `:${number}`;
  await waitFor("Xvfb to answer", async () => (await xrun(display, "xdpyinfo", [])).stdout.length > 0, 15_000, 100);
  return {
    display,
    async stop() {
      if (xvfb.exitCode !== null) return;
      xvfb.kill("SIGTERM");
      await Promise.race([new Promise((r) => xvfb.once("exit", r)), sleep(5000)]);
    },
  };
}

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

/** A fresh home folder under the system's temporary folder. */
export const makeHome = (prefix = "zentu-home-") => mkdtempSync(join(tmpdir(), prefix));

/** Removes a home folder, also when a test made files in it immutable. */
export async function removeHome(home: string): Promise<void> {
  if (process.getuid?.() === 0) await run("chattr", ["-R", "-i", home]).catch(() => undefined);
  rmSync(home, { recursive: true, force: true });
}

export const appDataDir = (home: string) => join(home, "data", "app.zentu.desktop");

export interface HostOptions {
  /** The X display, ":N" (see startDisplay). */
  display: string;
  /** The home folder; XDG_DATA_HOME is its "data" sub-folder. Pass the same folder again to carry the deck and
   *  local storage over to the next start; a fresh one is made when absent. */
  home?: string;
  /** The executable: a path, or a name in the build folder ("zentu", "zentu-test-host"); "zentu" by default. */
  executable?: string;
  /** Command-line arguments (the host reads none). */
  args?: string[];
  /** A command that starts the executable, given its path as the last argument (scripts/launch.sh, perhaps
   *  behind runuser). The host is then a descendant of the spawned process, and its window is found by name. */
  launcher?: string[];
  /** An MJPEG file fed as the camera, with the engine's fake microphone. Devices only: no prompt is answered. */
  fakeVideo?: string;
  /** Adds --disable-gpu: the page then has no WebGL, and the vision tasks cannot read camera frames. */
  disableGpu?: boolean;
  /** More switches for the engine, through QTWEBENGINE_CHROMIUM_FLAGS. */
  flags?: string[];
  /** The address the DevTools endpoint listens on; 127.0.0.1 by default (another, for a host in a network
   *  namespace of its own that the test reaches over a veth pair). */
  debugAddress?: string;
  /**
   * The environment a user's session gives when the host is started as scripts/run.sh starts it: the PATH and
   * the display, HOME, and nothing of the test set-up (no platform choice, no XDG folders but HOME's defaults,
   * no QTWEBENGINE_CHROMIUM_FLAGS unless devices are faked). The sandbox switch stays when the tests run as
   * root, where the engine cannot start without it.
   */
  userEnvironment?: boolean;
  /** Variables added to (or replacing) the environment; an undefined value removes one. */
  env?: Record<string, string | undefined>;
  /** A selector that marks the page as started; ".app > header" (the shipped page) by default; null waits for
   *  the page only. */
  ready?: string | null;
  /** How long the ready selector may take (ms). */
  readyTimeoutMs?: number;
  /** The main window's name, as an xdotool pattern; "^Zentu$" by default. */
  windowName?: string;
  /** False when the host runs on a platform without X windows (QT_QPA_PLATFORM=minimal): `win` is then empty. */
  x11Window?: boolean;
}

export interface LaunchedHost {
  child: ChildProcess;
  home: string;
  /** The DevTools port. */
  port: number;
  /** The host's standard output and error, interleaved. */
  log(): string;
  /** Its standard error alone. */
  stderr(): string;
  /** Settles with the exit code (null when a signal ended it). */
  exited: Promise<number | null>;
  /** Settles with the exit code and the signal. */
  ended: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

export interface RunningHost extends LaunchedHost {
  browser: Browser;
  page: Page;
  /** The X window id of the main window. */
  win: string;
  /** Milliseconds from the spawn to the ready selector (or the page). */
  startedInMs: number;
  /** Closes the window as a window manager does and resolves to the exit code (a kill after 30 s). */
  close(): Promise<number | null>;
  /** Sends `signal` (SIGTERM by default) and waits for the end; SIGKILL after 20 s. */
  stop(signal?: NodeJS.Signals): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

const executablePath = (executable = "zentu") =>
  isAbsolute(executable) || executable.includes("/") ? resolve(executable) : hostExe(executable);

/** Spawns the host and gives its process; connects nothing and waits for nothing. */
export async function launchHost(options: HostOptions): Promise<LaunchedHost> {
  const exe = executablePath(options.executable);
  if (!existsSync(exe)) throw new Error(`no host at ${exe}; build it (bash scripts/build.sh) or set ZENTU_BUILD_DIR`);
  const home = options.home ?? makeHome();
  const port = await freePort();
  // The host adds its own switches (WebGL on software GL, speech, autoplay) to these.
  const flags: string[] = [...(options.flags ?? [])];
  if (options.disableGpu) flags.push("--disable-gpu");
  if (options.fakeVideo) flags.push("--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${options.fakeVideo}`);
  const env: Record<string, string | undefined> = options.userEnvironment
    ? {
        PATH: process.env.PATH ?? "/usr/bin:/bin",
        DISPLAY: options.display,
        HOME: home,
        QTWEBENGINE_DISABLE_SANDBOX: process.getuid?.() === 0 ? "1" : undefined,
        QTWEBENGINE_REMOTE_DEBUGGING: `${options.debugAddress ?? "127.0.0.1"}:${port}`,
        QTWEBENGINE_CHROMIUM_FLAGS: flags.length ? flags.join(" ") : undefined,
      }
    : {
        PATH: process.env.PATH ?? "/usr/bin:/bin",
        DISPLAY: options.display,
        HOME: home,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_CACHE_HOME: join(home, "cache"),
        XDG_RUNTIME_DIR: home,
        QT_QPA_PLATFORM: "xcb",
        QTWEBENGINE_DISABLE_SANDBOX: "1",
        QTWEBENGINE_REMOTE_DEBUGGING: `${options.debugAddress ?? "127.0.0.1"}:${port}`,
        QTWEBENGINE_CHROMIUM_FLAGS: flags.join(" "),
      };
  Object.assign(env, options.env);
  const [command, ...commandArgs] = options.launcher ? [...options.launcher, exe] : [exe, ...(options.args ?? [])];
  const child = spawn(command, commandArgs, {
    env: Object.fromEntries(Object.entries(env).filter(([, v]) => v !== undefined)) as Record<string, string>,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  let stderr = "";
  child.stdout?.on("data", (d) => (log += String(d)));
  child.stderr?.on("data", (d) => {
    log += String(d);
    stderr += String(d);
  });
  const ended = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((done) =>
    child.once("exit", (code, signal) => done({ code, signal })),
  );
  return { child, home, port, log: () => log, stderr: () => stderr, ended, exited: ended.then((e) => e.code) };
}

/** Starts the host, connects to its page and waits for it to start; the window "main" is found on the display. */
export async function startHost(options: HostOptions): Promise<RunningHost> {
  const began = Date.now();
  const launched = await launchHost(options);
  const { child, port, log } = launched;
  const gone = () => (child.exitCode !== null || child.signalCode !== null ? `the host ended (${child.exitCode ?? child.signalCode})` : null);
  try {
    const browser = await waitFor("the DevTools endpoint", async () => {
      const end = gone();
      if (end) throw new Error(end);
      return chromium.connectOverCDP(`http://${options.debugAddress ?? "127.0.0.1"}:${port}`, { noDefaults: true } as never);
    }, 60_000, 200, log);
    const page = await waitFor("the page", async () => browser.contexts()[0]?.pages()[0], 30_000, 200, log);
    const ready = options.ready === undefined ? ".app > header" : options.ready;
    if (ready) await page.waitForSelector(ready, { timeout: options.readyTimeoutMs ?? 60_000 });
    const startedInMs = Date.now() - began;
    const win = options.x11Window === false ? "" : await findWindow(options.display, options.windowName ?? "^Zentu$", 30_000, options.launcher ? undefined : child.pid);
    const stop = async (signal: NodeJS.Signals = "SIGTERM") => {
      await browser.close().catch(() => undefined);
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      const timer = setTimeout(() => child.kill("SIGKILL"), 20_000);
      const end = await launched.ended;
      clearTimeout(timer);
      return end;
    };
    return {
      ...launched,
      browser,
      page,
      win,
      startedInMs,
      stop,
      async close() {
        await browser.close().catch(() => undefined);
        if (child.exitCode !== null) return child.exitCode;
        if (win === "") {
          child.kill("SIGTERM");
          return Promise.race([launched.exited, sleep(30_000).then(() => (child.kill("SIGKILL"), launched.exited))]);
        }
        // A close that arrives while the page is busy can be missed: ask again every few seconds.
        const end = Date.now() + 30_000;
        while (Date.now() < end) {
          await xrun(options.display, hostExe("x11-close"), [win]).catch(() => undefined);
          const code = await Promise.race([launched.exited, sleep(3000).then(() => "timeout" as const)]);
          if (code !== "timeout") return code;
        }
        child.kill("SIGKILL");
        await launched.exited;
        throw new Error("the host did not end within 30 s of closing its window");
      },
    };
  } catch (error) {
    child.kill("SIGKILL");
    throw new Error(`${String(error)}\nhost output:\n${log().slice(-3000)}`);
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

/** The colour of one pixel of the screen, as "rrggbb". */
export async function screenPixel(display: string, x: number, y: number, file: string): Promise<string> {
  await xrun(display, "import", ["-window", "root", file]);
  const { stdout } = await run("convert", [file, "-format", `%[hex:p{${x},${y}}]`, "info:"]);
  return stdout.trim().slice(0, 6).toLowerCase();
}

/** Position and size of a window on the screen. */
export async function windowGeometry(display: string, win: string): Promise<{ x: number; y: number; width: number; height: number }> {
  const { stdout } = await xrun(display, "xdotool", ["getwindowgeometry", "--shell", win]);
  const v = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}
