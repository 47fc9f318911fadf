// The real host under Xvfb with the embedded test page: calls through the bridge, refusals, the window
// chrome, the save dialog answered with xdotool, and a system-wide shortcut pressed in another window.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appDataDir,
  findWindow,
  hostExe,
  makeHome,
  removeHome,
  screenPixel,
  sleep,
  startDisplay,
  startHost,
  waitFor,
  windowGeometry,
  xrun,
  type RunningHost,
  type XDisplay,
} from "./support/host";

const hostBinary = process.env.ZENTU_TEST_HOST ?? hostExe("zentu-test-host");

let xvfb: XDisplay | null = null;
let host: RunningHost | null = null;
let page: Page;
let home: string;
let appData: string;
let outside: string;

const display = () => xvfb!.display;
const xenv = () => ({ ...process.env, DISPLAY: display() });

async function xdotool(...args: string[]): Promise<string> {
  const { stdout } = await xrun(display(), "xdotool", args);
  return stdout.trim();
}

/** The colour of one pixel of the screen, as "rrggbb". */
const pixel = (x: number, y: number) => screenPixel(display(), x, y, join(home, "shot.png"));
const mainWindow = async () => windowGeometry(display(), await findWindow(display(), "^Zentu"));

/** Calls a host command from inside the page; gives the answer or the rejection text. */
async function call(command: string, args: Record<string, unknown> = {}): Promise<{ ok: boolean; value: unknown }> {
  return page.evaluate(
    async ([c, a]) => {
      try {
        return { ok: true, value: await window.__zentuHost!.invoke(c as string, a as Record<string, unknown>) };
      } catch (error) {
        return { ok: false, value: error };
      }
    },
    [command, args] as const,
  );
}

beforeAll(async () => {
  if (!existsSync(hostBinary)) throw new Error(`no test host at ${hostBinary}; build it first (scripts/build.sh)`);
  xvfb = await startDisplay();
  home = makeHome("zentu-bridge-home-");
  appData = appDataDir(home);
  outside = join(home, "recordings");
  mkdirSync(outside);
  host = await startHost({ display: display(), home, executable: hostBinary, ready: '#root[data-ready="1"]', disableGpu: true });
  page = host.page;
}, 90_000);

afterAll(async () => {
  await host?.stop();
  await xvfb?.stop();
  if (home) await removeHome(home);
});

describe("the bridge in the real host", () => {
  it("is installed before the page's first script and answers through the grants", async () => {
    expect(await page.locator("#root").getAttribute("data-bridge")).toBe("1");
    expect(await call("path.resolve_directory", { directory: "appData" })).toEqual({ ok: true, value: appData });
    expect(await call("fs.mkdir", { path: "assets", recursive: true, base: "appData" })).toEqual({ ok: true, value: null });

    const deck = '[\n  {\n    "id": "k1",\n    "label": "Ünï 🎉"\n  }\n]';
    expect((await call("fs.write_text_file", { path: "bindings.json", contents: deck, base: "appData" })).ok).toBe(true);
    expect(readFileSync(join(appData, "bindings.json"), "utf8")).toBe(deck);
    expect(await call("fs.read_text_file", { path: "bindings.json", base: "appData" })).toEqual({ ok: true, value: deck });

    expect((await call("fs.write_file", { path: "assets/a b.png", data: "iVBORw0KGgo=", base: "appData" })).ok).toBe(true);
    expect(readFileSync(join(appData, "assets", "a b.png"))).toEqual(Buffer.from("iVBORw0KGgo=", "base64"));
    const listing = await call("fs.read_dir", { path: "assets", base: "appData" });
    expect(listing).toEqual({ ok: true, value: [{ name: "a b.png", isFile: true, isDirectory: false, isSymlink: false }] });
  });

  it("refuses what the grants and scopes do not allow, with the texts the page relies on", async () => {
    const target = join(outside, "early.webm");
    expect(await call("fs.write_file", { path: target, data: "AA==", base: null })).toEqual({
      ok: false,
      value: `forbidden path: ${target}`,
    });
    expect(existsSync(target)).toBe(false);
    expect(await call("dialog.open", {})).toEqual({ ok: false, value: "Command dialog.open not allowed by ACL" });
    expect(await call("window.close", {})).toEqual({ ok: false, value: "Command window.close not allowed by ACL" });
    expect(await call("no_such_command", {})).toEqual({ ok: false, value: "Command no_such_command not found" });
    expect(await call("Set_window_chrome", { caption: "#000000", border: "#000000", text: "#000000" })).toEqual({
      ok: false,
      value: "Command Set_window_chrome not found",
    });
    // Granted but not built: answered as not found rather than silently.
    expect(await call("fs.copy_file", { fromPath: "a", toPath: "b" })).toEqual({ ok: false, value: "Command fs.copy_file not found" });
  });

  it("refuses a call without this run's key, and one that claims another origin even with the key", async () => {
    const cdp = await page.context().newCDPSession(page);
    const sources: string[] = [];
    cdp.on("Debugger.scriptParsed", (e: { scriptId: string }) => sources.push(e.scriptId));
    await cdp.send("Debugger.enable");
    let key = "";
    for (const id of sources) {
      const { scriptSource } = (await cdp.send("Debugger.getScriptSource", { scriptId: id })) as { scriptSource: string };
      const m = /var KEY = "([0-9a-f]{64})";/.exec(scriptSource);
      if (m) key = m[1];
    }
    await cdp.send("Debugger.disable");
    expect(key).toMatch(/^[0-9a-f]{64}$/);

    const file = join(appData, "raw.txt");
    const answers = await page.evaluate(
      async ([realKey, path]) => {
        // A client of our own on the page's channel transport, beside the bridge's.
        type Message = { type: number; id?: string; data?: Record<string, { methods: [string, number][] }>; object?: string; signal?: number; args?: unknown[] };
        const transport = (window as unknown as { qt: { webChannelTransport: { send(m: string): void; onmessage: (e: { data: string }) => void } } }).qt.webChannelTransport;
        const previous = transport.onmessage;
        const waiting = new Map<string, (m: Message) => void>();
        const replies = new Map<number, unknown[]>();
        transport.onmessage = (event) => {
          const message = JSON.parse(event.data) as Message;
          if (message.type === 10 && message.id && waiting.has(message.id)) waiting.get(message.id)!(message);
          if (message.type === 1 && message.object === "zentuBridge" && Array.isArray(message.args)) replies.set(message.args[0] as number, message.args);
          previous(event);
        };
        const request = (m: Record<string, unknown>) =>
          new Promise<Message>((resolveMessage) => {
            const id = `raw-${Math.random()}`;
            waiting.set(id, resolveMessage);
            transport.send(JSON.stringify({ ...m, id }));
          });
        const init = await request({ type: 3 });
        const methods = init.data!.zentuBridge.methods;
        const callIndex = methods.find(([name]) => name === "call" || name.startsWith("call("))![1];
        const attempt = async (id: number, key: string, origin: string) => {
          await request({ type: 6, object: "zentuBridge", method: callIndex, args: [key, origin, id, "fs.write_text_file", JSON.stringify({ path, contents: "x", base: null })] });
          for (let i = 0; i < 100 && !replies.has(id); i++) await new Promise((r) => setTimeout(r, 20));
          return replies.get(id) ?? null;
        };
        const out = {
          noKey: await attempt(900001, "", location.origin),
          wrongKey: await attempt(900002, "0".repeat(64), location.origin),
          otherOrigin: await attempt(900003, realKey as string, "https://elsewhere.example"),
          wrongKeyOtherOrigin: await attempt(900004, "0".repeat(64), "https://elsewhere.example"),
        };
        transport.onmessage = previous;
        return out;
      },
      [key, file] as const,
    );
    const refused = "the host refused a call that did not come from its own page";
    for (const reply of Object.values(answers)) expect(reply).toEqual([expect.any(Number), false, JSON.stringify(refused)]);
    expect(existsSync(file)).toBe(false);
  });

  // (window.open is not exercised here: a popup target stalls the DevTools client that drives this test.)
  it("keeps the page on its own origin", async () => {
    const before = page.url();
    await page.evaluate(() => {
      setTimeout(() => (location.href = "https://elsewhere.example/"), 10);
    });
    await sleep(800);
    expect(page.url()).toBe(before);
    expect(await page.evaluate(() => [location.href, typeof window.__zentuHost])).toEqual([before, "object"]);
  });

  it("serves media files of the asset scope through fetch, with byte ranges, and refuses the rest", async () => {
    writeFileSync(join(appData, "assets", "clip.bin"), Buffer.from("0123456789"));
    const result = await page.evaluate(async ([assets, deckPath]) => {
      const host = window.__zentuHost!;
      const whole = await fetch(host.mediaUrl(`${assets}/clip.bin`)).then((r) => r.text());
      const part = await fetch(host.mediaUrl(`${assets}/clip.bin`), { headers: { Range: "bytes=2-4" } });
      const refused = await fetch(host.mediaUrl(deckPath)).then(
        () => "served",
        (e: Error) => e.name,
      );
      const traversal = await fetch(host.mediaUrl(`${assets}/../bindings.json`)).then(
        () => "served",
        (e: Error) => e.name,
      );
      const ownFile = await fetch("/assets/test.css").then((r) => r.text());
      return { whole, partStatus: part.status, part: await part.text(), refused, traversal, ownFile: ownFile.length > 0 };
    }, [join(appData, "assets"), join(appData, "bindings.json")] as const);
    expect(result).toEqual({ whole: "0123456789", partStatus: 206, part: "234", refused: "TypeError", traversal: "TypeError", ownFile: true });
  });
});

describe("the window chrome", () => {
  it("starts with the default colours and takes the page's colours", async () => {
    const w = await mainWindow();
    const inCaption = () => pixel(w.x + Math.floor(w.width / 2), w.y + 6);
    const onBorder = () => pixel(w.x, w.y + Math.floor(w.height / 2));
    expect(await inCaption()).toBe("1f1620");
    expect(await onBorder()).toBe("3c2b3a");

    expect(await call("set_window_chrome", { caption: "#336699", border: "#ff8800", text: "#ffffff" })).toEqual({ ok: true, value: null });
    await waitFor("the new caption colour", async () => (await inCaption()) === "336699", 5000);
    expect(await onBorder()).toBe("ff8800");

    // One colour that does not parse: nothing changes, and the answer is still null.
    expect(await call("set_window_chrome", { caption: "#000000", border: "#000000", text: "#00000" })).toEqual({ ok: true, value: null });
    expect(await call("set_window_chrome", { caption: "#000000" })).toEqual({
      ok: false,
      value: "invalid args `border` for command `set_window_chrome`: command set_window_chrome missing required key border",
    });
    await sleep(300);
    expect(await inCaption()).toBe("336699");
    expect(await onBorder()).toBe("ff8800");
  });
});

describe("the save dialog", () => {
  /** Opens the save dialog from the page as the desktop store does; `answer` then drives it with xdotool. */
  async function saveDialog(defaultPath: string, answer: (dialog: string) => Promise<unknown>): Promise<unknown> {
    await page.evaluate((name) => {
      const w = window as unknown as { saving: Promise<unknown> };
      w.saving = window.__zentuHost!.invoke("dialog.save", { defaultPath: name, filters: [{ name: "WebM video", extensions: ["webm"] }] });
    }, defaultPath);
    const dialog = await waitFor("the save dialog", async () => (await xdotool("search", "--onlyvisible", "--name", "^Save As$")).split("\n")[0]);
    await xdotool("windowfocus", "--sync", dialog);
    await sleep(300);
    await answer(dialog);
    return page.evaluate(() => (window as unknown as { saving: Promise<unknown> }).saving);
  }
  const typeName = (text: string) => async () => {
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--delay", "15", text);
    await xdotool("key", "Return");
  };

  it("is answered with xdotool; the picked file is admitted and written", async () => {
    const target = join(outside, "take 1.webm");
    expect(await saveDialog("zentu-recording.webm", typeName(target))).toBe(target);
    expect(await call("fs.write_file", { path: target, data: Buffer.from("webm bytes").toString("base64"), base: null })).toEqual({ ok: true, value: null });
    expect(readFileSync(target, "utf8")).toBe("webm bytes");
    // Only that file: its neighbour stays forbidden.
    const neighbour = join(outside, "take 2.webm");
    expect((await call("fs.write_file", { path: neighbour, data: "AA==", base: null })).value).toBe(`forbidden path: ${neighbour}`);
    // And it is now in the asset scope as well.
    const served = await page.evaluate((p) => fetch(window.__zentuHost!.mediaUrl(p)).then((r) => r.text()), target);
    expect(served).toBe("webm bytes");
  });

  it("opens in the user's videos folder (home while there is none) with the suggested name, and adds .webm to a bare name", async () => {
    // The user's folders name a videos folder that does not exist yet: the dialog opens in the home folder.
    const videos = join(home, "Filme");
    mkdirSync(join(home, "config"), { recursive: true });
    writeFileSync(join(home, "config", "user-dirs.dirs"), 'XDG_VIDEOS_DIR="$HOME/Filme"\n');
    expect(await saveDialog("zentu-recording.webm", () => xdotool("key", "Return"))).toBe(join(home, "zentu-recording.webm"));

    mkdirSync(videos);
    const cases: [string, string][] = [
      ["take 3", join(videos, "take 3.webm")],
      ["take 4.webm", join(videos, "take 4.webm")],
      [join(outside, "take 5"), join(outside, "take 5.webm")],
    ];
    for (const [typed, answer] of cases) {
      expect(await saveDialog("zentu-recording.webm", typeName(typed)), typed).toBe(answer);
      // The answer, with its extension, is what the scopes admitted.
      expect(await call("fs.write_file", { path: answer, data: "AA==", base: null }), typed).toEqual({ ok: true, value: null });
    }
    expect(await saveDialog("zentu-2026-12-14T18-05-09-042Z.webm", () => xdotool("key", "Return"))).toBe(
      join(videos, "zentu-2026-12-14T18-05-09-042Z.webm"),
    );
  });

  it("answers null when cancelled and admits nothing", async () => {
    expect(await saveDialog("x.webm", () => xdotool("key", "Escape"))).toBeNull();
    for (const folder of [home, join(home, "Filme")])
      expect((await call("fs.write_file", { path: join(folder, "x.webm"), data: "AA==", base: null })).ok).toBe(false);
  });
});

describe("system-wide shortcuts", () => {
  it("fire while another window has the focus, with Pressed and Released", async () => {
    await page.evaluate(async () => {
      const w = window as unknown as { heard: unknown[] };
      w.heard = [];
      const host = window.__zentuHost!;
      await host.invoke("global-shortcut.unregister_all");
      const handler = host.createChannel((m) => w.heard.push(m));
      await host.invoke("global-shortcut.register", { shortcuts: ["Control+Shift+K"], handler });
    });
    expect(await call("global-shortcut.is_registered", { shortcut: "Control+Shift+K" })).toEqual({ ok: true, value: true });
    const again = await call("global-shortcut.register", { shortcuts: ["Control+Shift+K"], handler: 99 });
    expect(again.ok).toBe(false);

    const other = spawn("xmessage", ["-geometry", "300x100+1500+900", "another program"], { env: xenv(), stdio: "ignore" });
    try {
      const id = await waitFor("the other window", async () => (await xdotool("search", "--onlyvisible", "--name", "^xmessage$")).split("\n")[0]);
      await xdotool("windowfocus", "--sync", id);
      expect(await xdotool("getwindowfocus")).toBe(id);
      await xdotool("key", "ctrl+shift+k");
      const heard = await waitFor("the shortcut's messages", async () => {
        const h = await page.evaluate(() => (window as unknown as { heard: { state: string }[] }).heard);
        return h.length >= 2 ? h : null;
      }, 5000);
      expect(heard.map((m) => m.state)).toEqual(["Pressed", "Released"]);
      expect(heard[0]).toEqual({ shortcut: "Control+Shift+K", state: "Pressed" });

      // NumLock on: still the same shortcut.
      await xdotool("key", "Num_Lock");
      await xdotool("key", "ctrl+shift+k");
      await xdotool("key", "Num_Lock");
      await waitFor("the press with NumLock on", async () =>
        (await page.evaluate(() => (window as unknown as { heard: unknown[] }).heard.length)) >= 4, 5000);

      // Once unregistered, a press reaches no one.
      await call("global-shortcut.unregister_all");
      await xdotool("key", "ctrl+shift+k");
      await sleep(500);
      expect(await page.evaluate(() => (window as unknown as { heard: unknown[] }).heard.length)).toBe(4);
      expect(await call("global-shortcut.is_registered", { shortcut: "Control+Shift+K" })).toEqual({ ok: true, value: false });
    } finally {
      other.kill();
    }
  });

  it("refuses an accelerator it cannot grab, with a clear error", async () => {
    const reply = await call("global-shortcut.register", { shortcuts: ["Control+Minus"], handler: 1 });
    expect(reply.ok).toBe(false);
    expect(String(reply.value)).toContain("Minus");
  });
});
