// Takes the pictures in docs/ from the real host window, caption bar included: starts build/zentu on an
// X display with a prepared deck and the fake camera, walks it through its screens at two window sizes
// over the DevTools endpoint, and grabs each screen from the X server's root window.
//
//   node scripts/screenshots.mjs [--out docs] [--only edit-view,live-view]
//
// DISPLAY must name a running X server (scripts/screenshots.sh starts Xvfb for it).
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { fakeCamera, prepareHome, repoRoot } from "./screenshots-deck.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const Sizes = [
  { width: 1480, height: 920, suffix: "" },
  { width: 980, height: 640, suffix: "-980x640" },
];

function arg(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitFor(what, probe, timeoutMs = 60_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ""}`);
}

const x = (cmd, args) => run(cmd, args, { maxBuffer: 256 * 1024 * 1024 });

/** Starts the host as a user does, with only the fake camera and microphone in place of devices. */
export async function startHost(home) {
  const exe = resolve(repoRoot, process.env.ZENTU_BUILD_DIR ?? "build", "zentu");
  if (!existsSync(exe)) throw new Error(`no host at ${exe}: run bash scripts/build.sh first`);
  const port = await freePort();
  const child = spawn(exe, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: home,
      QT_QPA_PLATFORM: "xcb",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${fakeCamera}`].join(" "),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  try {
    const browser = await waitFor("the DevTools endpoint", () => chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }));
    const page = await waitFor("the page", async () => browser.contexts()[0]?.pages()[0]);
    await page.waitForSelector(".app > header", { timeout: 60_000 });
    const win = await waitFor("the window", async () => {
      const { stdout } = await x("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid), "--name", "^Zentu$"]);
      return stdout.trim().split("\n")[0];
    });
    return { child, browser, page, win, log: () => log };
  } catch (error) {
    child.kill("SIGKILL");
    throw new Error(`${error}\nhost output:\n${log.slice(-3000)}`);
  }
}

async function geometry(win) {
  const { stdout } = await x("xdotool", ["getwindowgeometry", "--shell", win]);
  const v = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

/** Sizes the window and waits until the page has followed. */
export async function sizeWindow(host, width, height) {
  await x("xdotool", ["windowmove", host.win, "0", "0"]);
  await x("xdotool", ["windowsize", host.win, String(width), String(height)]);
  await waitFor(`a ${width}x${height} window`, async () => {
    const g = await geometry(host.win);
    return g.width === width && g.height === height;
  }, 15_000);
  let last = "";
  await waitFor("the page to settle", async () => {
    const now = await host.page.evaluate(() => `${innerWidth}x${innerHeight}`);
    const same = now === last;
    last = now;
    return same;
  }, 15_000);
}

/** The window as the X server shows it, caption and border included. */
export async function grab(host, file) {
  await sleep(400);
  const g = await geometry(host.win);
  const root = join(tmpdir(), `zentu-root-${process.pid}.png`);
  await x("import", ["-window", "root", root]);
  await x("convert", [root, "-crop", `${g.width}x${g.height}+${g.x}+${g.y}`, "+repage", file]);
  rmSync(root, { force: true });
}

const click = (page, selector) => page.locator(selector).first().click();
const away = (page) => page.mouse.move(2, 2);

/** The screens, each set up from the one before. */
const Screens = [
  {
    name: "edit-view",
    async show(page) {
      await click(page, '.deck-key[title^="Thumbs up"]');
      await click(page, '.library-tabs button[title="Actions"]');
    },
  },
  { name: "library-actions", async show(page) { await click(page, '.library-tabs button[title="Actions"]'); } },
  { name: "library-triggers", async show(page) { await click(page, '.library-tabs button[title="Triggers"]'); } },
  {
    name: "library-media",
    async show(page) {
      await click(page, '.library-tabs button[title="Media"]');
      await page.waitForSelector(".media-card");
    },
  },
  {
    name: "key-editor",
    async show(page) {
      await page.locator('.deck-key[title^="Intro banner"]').dblclick();
      await page.waitForSelector(".key-editor");
    },
    async hide(page) {
      await click(page, '.key-editor [aria-label="Close editor"]');
    },
  },
  {
    name: "live-view",
    async show(page) {
      await click(page, ".mode-toggle");
      await page.waitForSelector(".deck-rail");
      for (const name of ["Nod count", "Victory combo", "Airhorn"]) {
        await click(page, `.deck-rail .deck-key[title^="${name}"]`);
        await sleep(300);
      }
      await click(page, ".pill-btn.rec");
      // The hotkey as the system-wide shortcut delivers it, so that the key's cooldown shows on the rail.
      await x("xdotool", ["key", "ctrl+alt+shift+F12"]);
      await sleep(1500);
    },
    async hide(page) {
      await click(page, ".mode-toggle");
    },
  },
  {
    name: "settings",
    async show(page) {
      await click(page, '[aria-label="App settings"]');
      await page.waitForSelector(".settings-overlay");
    },
    async hide(page) {
      await click(page, '[aria-label="Close settings"]');
    },
  },
];

async function main() {
  const out = resolve(repoRoot, arg("--out", "docs"));
  mkdirSync(out, { recursive: true });
  const only = arg("--only", "")?.split(",").filter(Boolean) ?? [];
  const taken = [];
  // A fresh host for each size: the live view leaves a recording running, and a stop would ask where to save it.
  for (const size of Sizes) {
    const home = mkdtempSync(join(tmpdir(), "zentu-shots-"));
    prepareHome(home);
    const host = await startHost(home);
    try {
      await sizeWindow(host, size.width, size.height);
      for (const screen of Screens) {
        await screen.show(host.page);
        await away(host.page);
        if (only.length === 0 || only.includes(screen.name)) {
          const file = join(out, `${screen.name}${size.suffix}.png`);
          await grab(host, file);
          taken.push(file);
        }
        await screen.hide?.(host.page);
      }
    } finally {
      await host.browser.close().catch(() => undefined);
      host.child.kill("SIGKILL");
      rmSync(home, { recursive: true, force: true });
    }
  }
  for (const file of taken) console.log(file);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(import.meta.filename)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
