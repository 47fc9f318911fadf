// The real host executable under Xvfb: the window "main", the page it serves from its own origin, and the
// ways start-up ends. Needs a built tree (build/ or $ZENTU_BUILD_DIR): zentu, zentu-broken-context, x11-close.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const run = promisify(execFile);
const repoRoot = resolve(import.meta.dirname, "..", "..");
const buildDir = resolve(repoRoot, process.env.ZENTU_BUILD_DIR ?? "build");
const exe = (name: string) => join(buildDir, name);
const DISPLAY = ":11";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
}

const x = (cmd: string, args: string[]) => run(cmd, args, { env: { ...process.env, DISPLAY } });

async function geometry(win: string): Promise<{ width: number; height: number }> {
  const { stdout } = await x("xwininfo", ["-id", win]);
  const width = Number(/Width:\s+(\d+)/.exec(stdout)?.[1]);
  const height = Number(/Height:\s+(\d+)/.exec(stdout)?.[1]);
  return { width, height };
}

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const port = (server.address() as { port: number }).port;
      server.close(() => done(port));
    });
  });
}

interface Host {
  child: ChildProcess;
  stderr: () => string;
  exited: Promise<number | null>;
  home: string;
}

function startHost(name: string, args: string[] = [], env: Record<string, string> = {}): Host {
  const home = mkdtempSync(join(tmpdir(), "zentu-host-"));
  const child = spawn(exe(name), args, {
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      DISPLAY,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: home,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      ...env,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let err = "";
  child.stderr!.on("data", (d) => (err += d));
  const exited = new Promise<number | null>((done) => child.on("exit", (code) => done(code)));
  return { child, stderr: () => err, exited, home };
}

async function mainWindow(pid: number): Promise<string> {
  return until("the window \"main\"", async () => {
    const { stdout } = await x("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Zentu$"]);
    return stdout.trim().split("\n")[0] || undefined;
  });
}

let xvfb: ChildProcess | undefined;

beforeAll(async () => {
  for (const name of ["zentu", "zentu-broken-context", "x11-close"])
    if (!existsSync(exe(name))) throw new Error(`${exe(name)} is missing: build the host first`);
  if (!existsSync("/tmp/.X11-unix/X11")) {
    xvfb = spawn("Xvfb", [DISPLAY, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
    await until("Xvfb", async () => ((await x("xdpyinfo", [])).stdout ? true : undefined), 15_000);
  }
});

afterAll(() => {
  xvfb?.kill();
});

describe("host start-up", () => {
  let host: Host;
  let win: string;
  let port: number;

  beforeAll(async () => {
    port = await freePort();
    // Arguments and variables of its own change nothing: not even Qt's "-platform" reaches the host's Qt.
    host = startHost("zentu", ["-platform", "offscreen", "http://127.0.0.1:5173/"], {
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ZENTU_DEV_SERVER: "1",
    });
    win = await mainWindow(host.child.pid!);
  });

  afterAll(async () => {
    if (host.child.exitCode === null) host.child.kill("SIGKILL");
    rmSync(host.home, { recursive: true, force: true });
  });

  it("opens the window \"main\" titled Zentu at 1480x920, with the icon", async () => {
    expect((await x("xdotool", ["getwindowname", win])).stdout.trim()).toBe("Zentu");
    expect(await geometry(win)).toEqual({ width: 1480, height: 920 });
    const hints = (await x("xprop", ["-id", win, "WM_NORMAL_HINTS", "_NET_WM_ICON"])).stdout;
    expect(hints).toMatch(/minimum size: 980 by 640/);
    expect(hints).toMatch(/_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\)/);
  });

  it("refuses to shrink below 980x640 and grows without limit", async () => {
    await x("xdotool", ["windowsize", win, "600", "400"]);
    await until("the minimum size", async () => {
      const g = await geometry(win);
      return g.width === 980 && g.height === 640 ? g : undefined;
    });
    await x("xdotool", ["windowsize", win, "1800", "500"]);
    await until("a wide, minimum-height window", async () => {
      const g = await geometry(win);
      return g.width === 1800 && g.height === 640 ? g : undefined;
    });
    await x("xdotool", ["windowsize", win, "1900", "1060"]);
    await until("a larger window", async () => {
      const g = await geometry(win);
      return g.width === 1900 && g.height === 1060 ? g : undefined;
    });
  });

  it("renders the page from its own origin (not blank, not an error page)", async () => {
    const shot = join(host.home, "shot.png");
    await until("a painted window", async () => {
      await x("import", ["-window", win, shot]);
      const { stdout } = await run("convert", [shot, "-format", "%k %[fx:standard_deviation]", "info:"]);
      const [colours, deviation] = stdout.trim().split(" ").map(Number);
      return colours > 8 && deviation > 0.005 ? true : undefined;
    });

    const browser = await until("the DevTools endpoint", async () =>
      chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }),
    );
    try {
      const page = browser.contexts()[0].pages()[0];
      await page.waitForSelector("#root > *", { timeout: 30_000 });
      const facts = await page.evaluate(() => ({
        href: location.href,
        secure: window.isSecureContext,
        title: document.title,
        script: (document.querySelector("script[type=module]") as HTMLScriptElement | null)?.src ?? "",
      }));
      expect(facts).toMatchObject({ href: "zentu://localhost/index.html", secure: true, title: "Zentu" });

      // The file server: content types, the fallbacks, and byte ranges over a buffer of the whole file.
      const answers = await page.evaluate(async (script) => {
        const get = (url: string, range?: string) =>
          new Promise<{ status: number; type: string; size: number; head: string; range: string }>((done) => {
            const xhr = new XMLHttpRequest();
            xhr.open("GET", url);
            xhr.responseType = "arraybuffer";
            if (range) xhr.setRequestHeader("Range", range);
            xhr.onloadend = () => {
              const bytes = new Uint8Array(xhr.response ?? new ArrayBuffer(0));
              done({
                status: xhr.status,
                type: xhr.getResponseHeader("content-type") ?? "",
                size: bytes.byteLength,
                head: String.fromCharCode(...bytes.slice(0, 15)),
                range: xhr.getResponseHeader("content-range") ?? "",
              });
            };
            xhr.send();
          });
        return {
          script: await get(script),
          scriptSlash: await get(script + "/"),
          wasm: await get("/models/wasm/vision_wasm_internal.wasm"),
          wasmRange: await get("/models/wasm/vision_wasm_internal.wasm", "bytes=0-3"),
          model: await get("/models/face_landmarker.task"),
          icon: await get("/zentu-icon.svg"),
          unknown: await get("/no/such/file.js"),
          climbing: await get("/assets/../../etc/passwd"),
        };
      }, facts.script);
      expect(answers.script.type).toMatch(/javascript/);
      expect(answers.scriptSlash.size).toBe(answers.script.size);
      expect(answers.wasm.type).toBe("application/wasm");
      expect(answers.wasm.head.slice(0, 4)).toBe("\0asm");
      expect(answers.wasmRange.status).toBe(206);
      expect(answers.wasmRange.size).toBe(4);
      expect(answers.wasmRange.range).toBe(`bytes 0-3/${answers.wasm.size}`);
      expect(answers.model.size).toBe(3_758_596);
      expect(answers.icon.type).toBe("image/svg+xml");
      for (const fallback of [answers.unknown, answers.climbing]) {
        expect(fallback.type).toMatch(/text\/html/);
        expect(fallback.head.toLowerCase()).toBe("<!doctype html>");
      }
    } finally {
      await browser.close().catch(() => {});
    }
  });

  it("ends with exit code 0 when the window is closed", async () => {
    const code = await until("the host to exit", async () => {
      if (host.child.exitCode !== null) return host.child.exitCode;
      await run(exe("x11-close"), [win], { env: { ...process.env, DISPLAY } }).catch(() => {});
      return Promise.race([host.exited, sleep(3000).then(() => undefined)]);
    }, 60_000);
    expect(code).toBe(0);
    // The page's profile lives in the local state folder named by the identifier, out of the page's file scope.
    expect(existsSync(join(host.home, ".local", "state", "app.zentu.desktop", "QtWebEngine", "zentu"))).toBe(true);
    expect(existsSync(join(host.home, "data", "app.zentu.desktop", "QtWebEngine"))).toBe(false);
  });
});

describe("a broken built-in context", () => {
  it("ends the test build with exit code 101 and one line on stderr", async () => {
    const host = startHost("zentu-broken-context");
    const code = await Promise.race([host.exited, sleep(30_000).then(() => "timeout" as const)]);
    rmSync(host.home, { recursive: true, force: true });
    expect(code).toBe(101);
    const lines = host.stderr().split("\n").filter((l) => l.length > 0);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^the generated application context failed during its creation: /);
  });
});

