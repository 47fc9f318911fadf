// The key listener and the system-wide shortcut registration in Debian's Chromium.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";
import {
  appDataDir,
  hostExe,
  makeHome,
  removeHome,
  repoRoot,
  sleep,
  startDisplay,
  startHost,
  waitFor,
  xrun,
  type RunningHost,
  type XDisplay,
} from "./support/host";

declare global {
  interface Window {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    __import(path: string): Promise<any>;
    __combos: string[];
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    __listener: any;
    __hostCalls: { command: string; args: Record<string, unknown> }[];
    __channels: ((message: unknown) => void)[];
    __pressed: string[];
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    ZentuKeys: any;
  }
}

const fields = `
  <input id="text" type="text">
  <textarea id="area"></textarea>
  <select id="choice"><option>a</option><option>b</option></select>
  <div id="editable" contenteditable="true">edit me</div>
  <button id="button">button</button>`;

// A stand-in for the host's bridge, installed before any page script runs as the host does. "F9" is refused,
// as the service does for a combination that is already taken.
const fakeHost = `
window.__hostCalls = [];
window.__channels = [];
window.__zentuHost = {
  invoke(command, args) {
    window.__hostCalls.push({ command, args: JSON.parse(JSON.stringify(args || {})) });
    if (command === "global-shortcut.register" && args.shortcuts[0] === "F9") return Promise.reject("shortcut taken");
    return new Promise((resolve) => setTimeout(() => resolve(null), 5));
  },
  createChannel(onMessage) {
    window.__channels.push(onMessage);
    return window.__channels.length;
  },
  mediaUrl(path) { return "zentu-media://" + encodeURIComponent(path); },
};`;

describe("keys in Chromium", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(init?: string): Promise<{ page: Page; requests: string[] }> {
    const page = await browser.context.newPage();
    const requests: string[] = [];
    page.on("request", (r) => requests.push(new URL(r.url()).pathname));
    if (init) await page.addInitScript(init);
    await page.goto(server.url + "/harness.html");
    await page.evaluate("window.__import = (p) => import(p)");
    return { page, requests };
  }

  it("hears combinations in the window, ignores fields, modifiers alone and suspension", async () => {
    const { page } = await open();
    await page.evaluate(async (html) => {
      document.body.innerHTML = html;
      const { KeyListener } = await window.__import("/sensing/keys.ts");
      window.__combos = [];
      window.__listener = new KeyListener((c: string) => window.__combos.push(c));
      window.__listener.start();
    }, fields);
    await page.click("#button");
    await page.keyboard.press("Control+Shift+KeyA");
    await page.keyboard.press("Shift");
    await page.keyboard.press("Alt+Digit3");
    await page.keyboard.press("F8");
    for (const id of ["#text", "#area", "#choice", "#editable"]) {
      await page.focus(id);
      await page.keyboard.press("KeyQ");
      await page.keyboard.press("Control+KeyQ");
    }
    await page.click("#button");
    await page.evaluate(() => (window.__listener.suspended = true));
    await page.keyboard.press("KeyS");
    await page.evaluate(() => (window.__listener.suspended = false));
    await page.keyboard.press("Meta+KeyK");
    await page.evaluate(() => window.__listener.stop());
    await page.keyboard.press("KeyX");
    expect(await page.evaluate(() => window.__combos)).toEqual(["Ctrl+Shift+KeyA", "Alt+Digit3", "F8", "Meta+KeyK"]);
    // The listener leaves the browser's own handling alone: the text typed into the field arrived.
    expect(await page.inputValue("#text")).toBe("q");
    await page.close();
  });

  it("registers nothing and loads no shortcut module outside the host", async () => {
    const { page, requests } = await open();
    const inside = await page.evaluate(async () => {
      const { registerHotkeys } = await window.__import("/sensing/keys.ts");
      const { insideHost } = await window.__import("/storage/backend.ts");
      await registerHotkeys([{ enabled: true, trigger: { kind: "hotkey", code: "F8" } }], () => null);
      return insideHost;
    });
    expect(inside).toBe(false);
    expect(requests.filter((r) => r.includes("globalShortcutChunk"))).toEqual([]);
    await page.close();
  });

  it("inside the host, re-registers the list through the bridge and passes presses, not releases", async () => {
    const { page, requests } = await open(fakeHost);
    const result = await page.evaluate(async () => {
      const { registerHotkeys } = await window.__import("/sensing/keys.ts");
      window.__pressed = [];
      const engine = { keyDown: (c: string) => window.__pressed.push(c) };
      const key = (code: string, enabled = true) => ({ enabled, trigger: { kind: "hotkey", code } });
      const warnings: unknown[][] = [];
      const warn = console.warn;
      console.warn = (...args: unknown[]) => warnings.push(args.map(String));
      try {
        await registerHotkeys(
          [key("Ctrl+Shift+KeyA"), key("F9"), key("ArrowUp"), key("Ctrl+Shift+KeyA"), key("F7", false), key("Meta+F12")],
          () => engine,
        );
      } finally {
        console.warn = warn;
      }
      return { calls: window.__hostCalls, warnings };
    });
    // The desktop store makes calls of its own when the page starts; only the shortcut service's matter here.
    const shortcutCalls = result.calls.filter((c) => c.command.startsWith("global-shortcut."));
    expect(shortcutCalls.map((c) => [c.command, c.args.shortcuts])).toEqual([
      ["global-shortcut.unregister_all", undefined],
      ["global-shortcut.register", ["Control+Shift+A"]],
      ["global-shortcut.register", ["F9"]],
      ["global-shortcut.register", ["Super+F12"]],
    ]);
    expect(result.warnings).toEqual([["[zentu] failed to register global shortcut", "F9", "shortcut taken"]]);
    expect(requests.filter((r) => r.includes("globalShortcutChunk"))).toHaveLength(1);

    // The host messages the channel of the first registration: a press, then its release.
    const pressed = await page.evaluate(() => {
      const first = window.__hostCalls.find((c) => c.command === "global-shortcut.register")!.args.handler as number;
      window.__channels[first - 1]({ shortcut: "Control+Shift+A", state: "Pressed" });
      window.__channels[first - 1]({ shortcut: "Control+Shift+A", state: "Released" });
      return window.__pressed;
    });
    expect(pressed).toEqual(["Ctrl+Shift+KeyA"]);
    await page.close();
  });
});

// The real host: its system-wide shortcut service grabs the keys on the X server, so a press reaches the page
// while another window has the focus. Needs a built host (build/ or $ZENTU_BUILD_DIR).
/** keys.ts and everything it loads, as one script for a page that was built without it. */
async function keysScript(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: "error",
    build: {
      write: false,
      target: "chrome102",
      minify: false,
      lib: { entry: resolve(repoRoot, "app/sensing/keys.ts"), formats: ["iife"], name: "ZentuKeys" },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  return (result as { output: { code: string }[] }).output[0].code;
}

describe.skipIf(!existsSync(hostExe("zentu")))("system-wide shortcuts in the real host", () => {
  let display = "";
  let xvfb: XDisplay | undefined;
  let host: RunningHost | undefined;
  let other: ChildProcess | undefined;
  let page: Page;
  let home = "";
  const x = (cmd: string, args: string[]) => xrun(display, cmd, args);

  beforeAll(async () => {
    xvfb = await startDisplay();
    display = xvfb.display;
    home = makeHome("zentu-keys-host-");
    host = await startHost({ display, home, ready: null });
    page = host.page;
    await page.waitForLoadState("load");
    // The bridge is in place before the page's own scripts run; wait for the page the host serves.
    await page.waitForFunction(() => typeof window.__zentuHost === "object", undefined, { timeout: 30_000 }).catch(async (e) => {
      throw new Error(`no bridge on ${page.url()}: ${String(e)}`);
    });
    await page.addScriptTag({ content: await keysScript() });
  });

  afterAll(async () => {
    other?.kill();
    await host?.stop("SIGKILL");
    await xvfb?.stop();
    if (home) await removeHome(home);
  });

  it("fires a registered key once per press while another window has the focus; the release does nothing", async () => {
    const registered = await page.evaluate(async () => {
      window.__pressed = [];
      const engine = { keyDown: (c: string) => window.__pressed.push(c) };
      const key = (code: string, enabled = true) => ({ enabled, trigger: { kind: "hotkey", code } });
      await window.ZentuKeys.registerHotkeys([key("F8"), key("Ctrl+Shift+KeyA"), key("F7", false)], () => engine);
      return window.__zentuHost!.invoke("global-shortcut.is_registered", { shortcut: "F8" });
    });
    expect(registered).toBe(true);

    other = spawn("xmessage", ["-name", "other-program", "another program"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
    const win = await waitFor("the other window", async () => {
      const { stdout } = await x("xdotool", ["search", "--onlyvisible", "--name", "^other-program$"]);
      return stdout.trim().split("\n")[0] || undefined;
    });
    await x("xdotool", ["windowfocus", "--sync", win]);
    expect((await x("xdotool", ["getwindowfocus"])).stdout.trim()).toBe(win);

    const pressed = () => page.evaluate(() => window.__pressed);
    // One press and its release (a key held down would auto-repeat, and each repeat is a press of its own).
    await x("xdotool", ["key", "F8"]);
    await waitFor("the press", async () => ((await pressed()).length === 1 ? true : undefined), 5_000);
    await sleep(300);
    expect(await pressed()).toEqual(["F8"]);
    await x("xdotool", ["key", "F7"]);
    await x("xdotool", ["key", "ctrl+shift+a"]);
    await waitFor("the second press", async () => ((await pressed()).length >= 2 ? true : undefined), 5_000);
    await sleep(500);
    expect(await pressed()).toEqual(["F8", "Ctrl+Shift+KeyA"]);
  });
});

// Where the host cannot hold a key system-wide, the key still fires while the Zentu window has the focus, once
// per press, and the status line says so. Two ways a desktop refuses: no X11 at all (the host runs on a
// platform without X windows, as on a Wayland session), and another X client holding the same key.
describe.skipIf(!existsSync(hostExe("zentu")))("hotkeys the host cannot hold system-wide", () => {
  const FocusOnly = "hotkeys work only while Zentu is focused: this desktop did not let Zentu register them system-wide";
  const hotkey = (id: string, name: string, code: string, slot: number) => ({
    id,
    name,
    enabled: true,
    trigger: { kind: "hotkey", code },
    actions: [{ type: "text", text: `${name} fired`, color: "#ffffff", fontSize: 48, position: "center", durationMs: 800 }],
    cooldownMs: 0,
    page: 0,
    slot,
  });
  const deck = [hotkey("eight", "Eight", "F8", 0), hotkey("seven", "Seven", "F7", 1)];
  let display = "";
  let xvfb: XDisplay | null = null;
  const homes: string[] = [];
  const hosts: RunningHost[] = [];
  const grabbers: ChildProcess[] = [];

  beforeAll(async () => {
    xvfb = await startDisplay();
    display = xvfb.display;
  });

  afterAll(async () => {
    for (const g of grabbers) g.kill();
    for (const h of hosts) await h.close().catch(() => undefined);
    await xvfb?.stop();
    for (const home of homes) await removeHome(home);
  });

  async function start(options: { env?: Record<string, string>; x11Window?: boolean }, keys = deck): Promise<RunningHost> {
    const home = makeHome("zentu-keys-focus-");
    homes.push(home);
    mkdirSync(appDataDir(home), { recursive: true });
    writeFileSync(join(appDataDir(home), "bindings.json"), JSON.stringify(keys));
    const host = await startHost({ display, home, ...options });
    hosts.push(host);
    // The trigger log is shown in the live view.
    await host.page.getByRole("button", { name: "Preview" }).click();
    return host;
  }

  const statusOf = (page: Page) => page.evaluate(() => document.querySelector("header .status")?.textContent ?? "");
  // The names of the log rows, newest first, without their times.
  const rows = (page: Page) =>
    page.evaluate(() =>
      [...document.querySelectorAll(".trigger-log-row")].map((row) => {
        const time = row.querySelector(".trigger-log-time")?.textContent ?? "";
        return (row.textContent ?? "").slice(time.length).trim();
      }),
    );
  // Each test's host goes at its end: a host left running would still hold its keys for the next one.
  afterEach(async () => {
    for (const g of grabbers.splice(0)) g.kill();
    for (const h of hosts.splice(0)) await h.close().catch(() => undefined);
  });

  it("without X11, every hotkey fires from the focused window once per press, and the line says so", async () => {
    // No Wayland compositor runs here: Qt's minimal platform stands in for a session without X11.
    const host = await start({ env: { QT_QPA_PLATFORM: "minimal", XDG_SESSION_TYPE: "wayland" }, x11Window: false });
    const refused = await host.page.evaluate(() =>
      window.__zentuHost!.invoke("global-shortcut.register", { shortcuts: ["F6"], handler: 1 }).then(
        () => "",
        (error: unknown) => String(error),
      ),
    );
    expect(refused).toMatch(/X11/);
    await waitFor("the focus-only notice", async () => (await statusOf(host.page)) === FocusOnly, 60_000);
    await host.page.keyboard.press("F8");
    await host.page.keyboard.press("F7");
    await waitFor("two log rows", async () => ((await rows(host.page)).length === 2 ? true : undefined), 10_000);
    await sleep(500);
    expect(await rows(host.page)).toEqual(["Seven", "Eight"]);
  });

  it("a combination without an accelerator name is never offered, never fires, and no notice blames the desktop", async () => {
    const host = await start({}, [hotkey("eight", "Eight", "F8", 0), hotkey("up", "Up", "ArrowUp", 1), hotkey("minus", "Minus", "Ctrl+Minus", 2)]);
    const texts: string[] = [];
    await waitFor("the gesture model step", async () => {
      const text = await statusOf(host.page);
      if (texts.at(-1) !== text) texts.push(text);
      return text !== "" && !text.startsWith("loading gesture model") && text !== "starting camera…" ? true : undefined;
    }, 90_000);
    expect(await host.page.evaluate(() => window.__zentuHost!.invoke("global-shortcut.is_registered", { shortcut: "F8" }))).toBe(true);
    await xrun(display, "xdotool", ["windowfocus", "--sync", host.win]);
    await xrun(display, "xdotool", ["key", "Up"]);
    await xrun(display, "xdotool", ["key", "ctrl+minus"]);
    await xrun(display, "xdotool", ["key", "F8"]);
    await waitFor("one log row", async () => ((await rows(host.page)).length >= 1 ? true : undefined), 10_000);
    await sleep(800);
    expect(await rows(host.page)).toEqual(["Eight"]);
    texts.push(await statusOf(host.page));
    expect(texts).not.toContain(FocusOnly);
  });

  it("with a key held by another client, that key fires from the focused window, and a held one fires once", async () => {
    const grabber = spawn(hostExe("x11-grab-key"), ["ffc5"], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
    grabbers.push(grabber);
    await new Promise<void>((done, fail) => {
      grabber.stdout!.once("data", (d) => (String(d).includes("held") ? done() : fail(new Error(String(d)))));
      grabber.once("exit", (code) => fail(new Error(`the grabber ended with ${code}`)));
    });
    const host = await start({});
    await waitFor("the focus-only notice", async () => (await statusOf(host.page)) === FocusOnly, 60_000);
    expect(await host.page.evaluate(() => window.__zentuHost!.invoke("global-shortcut.is_registered", { shortcut: "F7" }))).toBe(true);
    expect(await host.page.evaluate(() => window.__zentuHost!.invoke("global-shortcut.is_registered", { shortcut: "F8" }))).toBe(false);
    // While the other client holds F8 the key is its own; once it lets go, Zentu's window hears it.
    grabber.kill();
    await new Promise((done) => grabber.once("exit", done));
    await xrun(display, "xdotool", ["windowfocus", "--sync", host.win]);
    await xrun(display, "xdotool", ["key", "F8"]);
    await xrun(display, "xdotool", ["key", "F7"]);
    await waitFor("two log rows", async () => ((await rows(host.page)).length === 2 ? true : undefined), 10_000);
    await sleep(800);
    expect(await rows(host.page)).toEqual(["Seven", "Eight"]);
  });
});
