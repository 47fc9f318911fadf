// Faults and bad input around the desktop host, each in the real executable under Xvfb with a temporary
// HOME and XDG_DATA_HOME: broken deck files met by the shipped page, a kill in the middle of a save loop,
// bad and excessive bridge calls, takes hoarded and left behind by page code, and SIGTERM/SIGINT ending the
// host without losing local storage.
import { chmodSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appDataDir,
  makeHome,
  removeHome,
  repoRoot,
  run,
  xrun,
  sleep,
  startDisplay,
  startHost,
  waitFor,
  type RunningHost,
  type XDisplay,
} from "./support/host";

/** The first build folder that holds the executable, unless the environment names one. */
const built = (name: string, variable: string) =>
  process.env[variable] ??
  ["build", "build-faults"].map((dir) => resolve(repoRoot, dir, name)).find((p) => existsSync(p)) ??
  resolve(repoRoot, "build", name);
const shippedHost = built("zentu", "ZENTU_HOST");
const testHost = built("zentu-test-host", "ZENTU_TEST_HOST");

let xvfb: XDisplay | null = null;
const homes: string[] = [];

function newHome(): { home: string; appData: string } {
  const home = makeHome("zentu-faults-");
  homes.push(home);
  const appData = appDataDir(home);
  mkdirSync(appData, { recursive: true });
  return { home, appData };
}

const start = (executable: string, home: string, ready: string): Promise<RunningHost> =>
  startHost({ display: xvfb!.display, home, executable, ready, disableGpu: true });

beforeAll(async () => {
  xvfb = await startDisplay();
}, 20_000);

afterAll(async () => {
  for (const home of homes) await removeHome(home);
  await xvfb?.stop();
});

// ---- deck files

const record = (i: number, extra: Record<string, unknown> = {}) => ({
  id: `key-${i}`,
  name: `Key ${i}`,
  enabled: true,
  trigger: { kind: "gesture", gesture: "Open_Palm", minScore: 0.6, holdFrames: 4 },
  actions: [],
  cooldownMs: 1500,
  page: 0,
  slot: i,
  ...extra,
});
const deckText = (list: unknown[]) => JSON.stringify(list, null, 2);
const threeKeys = deckText([record(0), record(1), record(2)]);
const newer = [
  record(0, { schemaLevel: 2, layers: [{ blend: "screen", opacity: 0.5 }] }),
  record(1, { trigger: { kind: "gesture", gesture: "Victory", minScore: 0.7, holdFrames: 3, hands: "both" }, notes: "from 0.2" }),
];
const big = "x".repeat(10 * 1024 * 1024);

interface DeckCase {
  name: string;
  content: string;
  /** Keys the page shows after the load. */
  shown: number;
  /** The file must be kept aside as bindings.json.unreadable before the first save. */
  unreadable: boolean;
  /** The file is made read-only (immutable, as the tests run as root); saves must leave it as it is. */
  readOnly?: boolean;
  /** Checks on the list saved after one key was added. */
  saved?: (list: Record<string, unknown>[]) => void;
  /** Elements that are not usable keys: never shown, and saved back behind the keys exactly as they were. */
  kept?: unknown[];
}

const { trigger: _dropped, ...withoutTrigger } = record(1);
const oddDecks: { name: string; list: unknown[]; kept: unknown[] }[] = [
  { name: "[key, null]", list: [record(0), null], kept: [null] },
  { name: '[key, 5, "x"]', list: [record(0), 5, "x"], kept: [5, "x"] },
  { name: "a key without trigger", list: [record(0), withoutTrigger], kept: [withoutTrigger] },
  { name: "a key whose trigger is null", list: [record(0), record(1, { trigger: null })], kept: [record(1, { trigger: null })] },
  {
    name: "a gesture trigger without gesture",
    list: [record(0), record(1, { trigger: { kind: "gesture", minScore: 0.6, holdFrames: 4 } })],
    kept: [record(1, { trigger: { kind: "gesture", minScore: 0.6, holdFrames: 4 } })],
  },
  {
    name: "actions that are not an array",
    list: [record(0), record(1, { actions: { type: "text", text: "hi" } })],
    kept: [record(1, { actions: { type: "text", text: "hi" } })],
  },
];

const deckCases: DeckCase[] = [
  { name: "not JSON", content: "this is not a deck {[", shown: 0, unreadable: true },
  { name: "a JSON object", content: JSON.stringify({ keys: [record(0)] }, null, 2), shown: 0, unreadable: true },
  { name: "truncated mid-file", content: threeKeys.slice(0, Math.floor(threeKeys.length / 2)), shown: 0, unreadable: true },
  {
    name: "10 MB",
    content: deckText([record(0, { notes: big }), record(1)]),
    shown: 2,
    unreadable: false,
    saved: (list) => expect((list[0].notes as string).length).toBe(big.length),
  },
  {
    name: "written by a newer version with extra fields",
    content: deckText(newer),
    shown: 2,
    unreadable: false,
    saved: (list) => expect(list.slice(0, 2)).toEqual(newer),
  },
  { name: "read-only", content: threeKeys, shown: 3, unreadable: false, readOnly: true },
  ...oddDecks.map((d) => ({
    name: `holding ${d.name}`,
    content: deckText(d.list),
    shown: 1,
    unreadable: false,
    kept: d.kept,
    saved: (list: Record<string, unknown>[]) => expect(list[0]).toEqual(record(0)),
  })),
];

/** The load is over once the camera step, which follows it, has shown its outcome. */
async function deckLoaded(page: Page): Promise<void> {
  await waitFor("the start-up past the deck load", async () => {
    const text = await page.evaluate(() => document.body.innerText);
    return /Retry camera|loading gesture model|gesture model failed/.test(text);
  }, 30_000);
}

async function addKeyThroughTheEditor(page: Page): Promise<void> {
  await page.locator(".deck-grid .deck-key.empty").first().click();
  const editor = page.locator(".key-editor[role=dialog]");
  await editor.waitFor({ timeout: 10_000 });
  await editor.getByRole("button", { name: "Save key" }).click();
  await editor.waitFor({ state: "detached", timeout: 10_000 });
}

const leftovers = (appData: string) => readdirSync(appData).filter((n) => n !== "assets" && n !== "QtWebEngine").sort();

describe("deck file faults met by the shipped page", () => {
  it.each(deckCases)(
    "$name: the page starts, shows its keys, and the file is overwritten only after the key list changes",
    async (c) => {
      const { home, appData } = newHome();
      const deck = join(appData, "bindings.json");
      writeFileSync(deck, c.content);
      if (c.readOnly) {
        chmodSync(deck, 0o444);
        if (process.getuid?.() === 0) await run("chattr", ["+i", deck]);
      }
      const host = await start(shippedHost, home, ".app > header");
      try {
        const { page } = host;
        await deckLoaded(page);
        const keys = page.locator(".deck-grid .deck-key:not(.empty)");
        expect(await keys.count()).toBe(c.shown);
        // Started, loaded and idle: nothing written yet, whatever the file held.
        await sleep(700);
        expect(readFileSync(deck, "utf8") === c.content).toBe(true);
        expect(leftovers(appData)).toEqual(["bindings.json"]);

        await addKeyThroughTheEditor(page);
        await waitFor("the key on the screen", async () => (await keys.count()) === c.shown + 1, 10_000);

        if (c.readOnly) {
          await sleep(1000);
          expect(readFileSync(deck, "utf8") === c.content).toBe(true);
          expect(leftovers(appData)).toEqual(["bindings.json"]); // no temporary file left behind either
        } else {
          const saved = await waitFor("the save", async () => {
            const text = readFileSync(deck, "utf8");
            if (text === c.content) return null;
            const list = JSON.parse(text) as Record<string, unknown>[];
            return list.length === c.shown + 1 + (c.kept?.length ?? 0) ? list : null;
          }, 15_000);
          c.saved?.(saved);
          if (c.kept) expect(saved.slice(c.shown + 1)).toEqual(c.kept);
          if (c.unreadable) {
            expect(readFileSync(join(appData, "bindings.json.unreadable"), "utf8") === c.content).toBe(true);
            expect(leftovers(appData)).toEqual(["bindings.json", "bindings.json.unreadable"]);
          } else {
            expect(leftovers(appData)).toEqual(["bindings.json"]);
          }
        }
        expect(host.child.exitCode).toBeNull();
      } finally {
        expect(await host.stop("SIGTERM")).toEqual({ code: 0, signal: null });
      }
    },
    120_000,
  );

  it("keeps every earlier unreadable copy: a second broken file becomes bindings.json.unreadable-2", async () => {
    const { home, appData } = newHome();
    writeFileSync(join(appData, "bindings.json.unreadable"), "the first broken deck");
    writeFileSync(join(appData, "bindings.json"), "[{ the second");
    const host = await start(shippedHost, home, ".app > header");
    try {
      await deckLoaded(host.page);
      await addKeyThroughTheEditor(host.page);
      await waitFor("the kept copy", async () => existsSync(join(appData, "bindings.json.unreadable-2")), 15_000);
      expect(readFileSync(join(appData, "bindings.json.unreadable"), "utf8")).toBe("the first broken deck");
      expect(readFileSync(join(appData, "bindings.json.unreadable-2"), "utf8")).toBe("[{ the second");
      await waitFor("the save", async () => (JSON.parse(readFileSync(join(appData, "bindings.json"), "utf8")) as unknown[]).length === 1);
    } finally {
      expect(await host.stop("SIGTERM")).toEqual({ code: 0, signal: null });
    }
  }, 120_000);
});

// ---- recordings saved where the user chose, and places that cannot take them

async function xdotool(...args: string[]): Promise<string> {
  return (await xrun(xvfb!.display, "xdotool", args)).stdout.trim();
}

/** Answers the open save dialog with a path, as a user types it. */
async function answerSaveDialog(path: string): Promise<void> {
  const dialog = await waitFor("the save dialog", async () => (await xdotool("search", "--onlyvisible", "--name", "^Save As$")).split("\n")[0], 30_000);
  await xdotool("windowfocus", "--sync", dialog);
  await sleep(300);
  await xdotool("key", "--clearmodifiers", "ctrl+a");
  await xdotool("type", "--delay", "15", path);
  await xdotool("key", "Return");
}

const statusLine = (page: Page) => page.evaluate(() => document.querySelector("header .status")?.textContent ?? "");

// Mounting a small file system needs root (the tests run as root in their own mount namespace).
const canMount = process.getuid?.() === 0;

describe.skipIf(!canMount)("recording saves the user can see", () => {
  it("a save into a full folder and into a read-only one is reported, asks again and leaves nothing; a save that works says so", async () => {
    const { home } = newHome();
    const full = join(home, "full");
    const readOnly = join(home, "read-only");
    const videos = join(home, "videos");
    for (const dir of [full, readOnly, videos]) mkdirSync(dir);
    await run("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", full]);
    await run("mount", ["-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", readOnly]);
    // Every block taken: the next write fails with "no space left".
    await run("dd", ["if=/dev/zero", `of=${join(full, "filler")}`, "bs=64k"]).catch(() => undefined);
    const host = await start(shippedHost, home, ".app > header");
    try {
      const { page } = host;
      await deckLoaded(page);
      await waitFor("the gesture model step", async () => !(await statusLine(page)).startsWith("loading gesture model"), 60_000);
      await page.getByRole("button", { name: "Preview" }).click();
      await page.getByRole("button", { name: "Record", exact: true }).click();
      await sleep(3000);
      await page.getByRole("button", { name: "Stop and save" }).click();

      await answerSaveDialog(join(full, "take.webm"));
      await waitFor("the full-disk report", async () => (await statusLine(page)) === "Could not save take.webm: the disk is full — choose another place", 30_000);
      await answerSaveDialog(join(readOnly, "take.webm"));
      await waitFor("the read-only report", async () => (await statusLine(page)) === "Could not save take.webm: the folder is read-only — choose another place", 30_000);
      await answerSaveDialog(join(videos, "take.webm"));
      await waitFor("the saved report", async () => (await statusLine(page)) === `Saved take.webm in ${videos}`, 30_000);

      expect(readdirSync(full)).toEqual(["filler"]);
      expect(readdirSync(readOnly)).toEqual([]);
      expect(readdirSync(videos)).toEqual(["take.webm"]);
      const saved = readFileSync(join(videos, "take.webm"));
      expect(saved.length).toBeGreaterThan(1000);
      expect(saved.subarray(0, 4).toString("hex")).toBe("1a45dfa3"); // a WebM file
      expect(host.child.exitCode).toBeNull();
    } finally {
      expect(await host.stop("SIGTERM")).toEqual({ code: 0, signal: null });
      for (const dir of [full, readOnly]) await run("umount", [dir]).catch(() => undefined);
    }
  }, 180_000);
});

// ---- the test host: signals, a kill during saves, and the bridge

/** DesktopStore and SharedBackend as one script the host's page can run. */
async function bundleStore(): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "zentu-faults-entry-"));
  const entry = join(dir, "entry.ts");
  writeFileSync(
    entry,
    [
      `export { DesktopStore } from ${JSON.stringify(resolve(repoRoot, "app/storage/desktopStore.ts"))};`,
      `export { SharedBackend } from ${JSON.stringify(resolve(repoRoot, "app/storage/backend.ts"))};`,
    ].join("\n"),
  );
  try {
    const out = await build({
      configFile: false,
      logLevel: "silent",
      root: dir,
      build: { write: false, minify: false, target: "chrome102", lib: { entry, formats: ["iife"], name: "FaultStore", fileName: () => "s.js" } },
    });
    const outputs = (Array.isArray(out) ? out : [out]) as { output: { type: string; code?: string }[] }[];
    const chunk = outputs[0].output.find((o) => o.type === "chunk");
    if (!chunk?.code) throw new Error("bundling the store gave no code");
    return chunk.code + "\n;window.FaultStore = FaultStore;";
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const testPageReady = '#root[data-ready="1"]';

describe("quit signals", () => {
  it.each(["SIGTERM", "SIGINT"] as const)(
    "%s closes the window like the user does: exit code 0, and local storage written just before is kept",
    async (signal) => {
      const { home } = newHome();
      const first = await start(testHost, home, testPageReady);
      const value = `kept ${signal} ${Date.now()}`;
      await first.page.evaluate((v) => localStorage.setItem("zentu.faultProbe", v), value);
      await sleep(1000);
      expect(await first.stop(signal)).toEqual({ code: 0, signal: null });

      const second = await start(testHost, home, testPageReady);
      try {
        expect(await second.page.evaluate(() => localStorage.getItem("zentu.faultProbe"))).toBe(value);
      } finally {
        expect(await second.stop()).toEqual({ code: 0, signal: null });
      }
    },
    90_000,
  );
});

describe("the display going away", () => {
  // The user's session ends while the camera is on and both trackers draw on the software rasteriser: the
  // host ends with Qt's exit code for a lost display, never in a crash of a thread still drawing.
  it("ends the host with exit code 1 and a line saying so, at any moment of the show", async () => {
    const camera = resolve(repoRoot, "tests", "data", "video", "gestures_sequence.mjpeg");
    const key = (id: string, trigger: Record<string, unknown>, slot: number) =>
      ({ id, name: id, enabled: true, trigger, actions: [], cooldownMs: 0, page: 0, slot });
    for (const round of [1, 2, 3]) {
      const display = await startDisplay();
      const { home, appData } = newHome();
      writeFileSync(join(appData, "bindings.json"), JSON.stringify([
        key("thumb", { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 }, 0),
        key("smile", { kind: "face", expression: "smile", minScore: 0.99, holdFrames: 5 }, 1),
      ]));
      const host = await startHost({ display: display.display, home, fakeVideo: camera });
      try {
        await host.page.getByText("Gestures ready").first().waitFor({ timeout: 150_000 });
        // A different moment of the drawing in each round.
        await sleep(round * 700);
      } finally {
        await host.browser.close().catch(() => undefined);
        await display.stop();
      }
      const timer = setTimeout(() => host.child.kill("SIGKILL"), 20_000);
      const end = await host.ended;
      clearTimeout(timer);
      expect(end, `round ${round}: ${host.stderr().slice(-800)}`).toEqual({ code: 1, signal: null });
      expect(host.stderr()).toContain("The X11 connection broke");
    }
  }, 720_000);
});

describe("SIGKILL in the middle of 1000 saves", () => {
  it("leaves one complete list, the last acknowledged one or a newer one, never a mix", async () => {
    const code = await bundleStore();
    const { home, appData } = newHome();
    const deck = join(appData, "bindings.json");
    const listOf = (tag: string) => Array.from({ length: 100 }, (_, i) => ({ ...record(i), name: `${tag} ${i}`, slot: i % 15, page: Math.floor(i / 15) }));
    writeFileSync(deck, deckText(listOf("old")));
    const host = await start(testHost, home, testPageReady);
    await host.page.evaluate(code);
    await host.page.evaluate(() => {
      const S = (window as unknown as { FaultStore: { DesktopStore: new () => unknown; SharedBackend: new (s: unknown) => { loadBindings(): Promise<unknown[]>; saveBindings(l: unknown[]): Promise<void> } } }).FaultStore;
      const w = window as unknown as { acknowledged: number; failure: string };
      w.acknowledged = 0;
      w.failure = "";
      const backend = new S.SharedBackend(new S.DesktopStore());
      void (async () => {
        const base = (await backend.loadBindings()) as { name: string }[];
        for (let n = 0; n < 1000; n++) {
          await backend.saveBindings(base.map((k, i) => ({ ...k, name: `v${n} ${i}` })));
          w.acknowledged = n + 1;
        }
      })().catch((e) => (w.failure = String(e)));
    });
    const acknowledged = await waitFor("a good part of the loop", async () => {
      const [n, failure] = await host.page.evaluate(() => {
        const w = window as unknown as { acknowledged: number; failure: string };
        return [w.acknowledged, w.failure] as const;
      });
      if (failure) throw new Error(failure);
      return n >= 150 + Math.floor(Math.random() * 200) ? n : null;
    }, 60_000);
    host.child.kill("SIGKILL");
    expect((await host.ended).signal).toBe("SIGKILL");
    expect(acknowledged).toBeLessThan(1000); // killed in the middle, not after the loop

    const list = JSON.parse(readFileSync(deck, "utf8")) as { id: string; name: string }[];
    expect(list).toHaveLength(100);
    const tags = new Set(list.map((k) => k.name.split(" ")[0]));
    expect(tags.size).toBe(1);
    const saved = Number([...tags][0].slice(1));
    expect(saved + 1).toBeGreaterThanOrEqual(acknowledged);
    expect(list.map((k) => k.id)).toEqual(listOf("x").map((k) => k.id));
    // The next start reads it whole.
    const again = await start(testHost, home, testPageReady);
    try {
      const read = await again.page.evaluate(() => window.__zentuHost!.invoke("fs.read_text_file", { path: "bindings.json", base: "appData" }));
      expect(JSON.parse(read as string)).toEqual(list);
    } finally {
      await again.stop();
    }
  }, 120_000);
});

describe("the bridge under bad and excessive calls", () => {
  let host: RunningHost;
  let appData: string;
  beforeAll(async () => {
    const made = newHome();
    appData = made.appData;
    host = await start(testHost, made.home, testPageReady);
  }, 60_000);
  afterAll(async () => {
    if (host) expect(await host.stop()).toEqual({ code: 0, signal: null });
  });

  /** Every call answered within 10 s: the answer, or "no answer". */
  const calls = (list: [unknown, unknown][]) =>
    host.page.evaluate(async (items) => {
      const answer = (command: unknown, args: unknown) =>
        Promise.race([
          window.__zentuHost!.invoke(command as string, args as Record<string, unknown>).then(
            (value) => ({ ok: true, value }),
            (error) => ({ ok: false, value: error }),
          ),
          new Promise((r) => setTimeout(() => r("no answer"), 10_000)),
        ]);
      return Promise.all(items.map(([c, a]) => answer(c, a)));
    }, list);

  it("answers calls with missing, mistyped or absurd arguments with a clear refusal", async () => {
    const cases: [unknown, unknown, unknown][] = [
      ["fs.read_text_file", undefined, { ok: false, value: "invalid args `path` for command `read_text_file`: command read_text_file missing required key path" }],
      ["fs.read_text_file", 5, { ok: false, value: "invalid args `path` for command `read_text_file`: command read_text_file missing required key path" }],
      ["fs.read_text_file", [1, 2], { ok: false, value: expect.stringContaining("missing required key path") }],
      ["fs.read_text_file", null, { ok: false, value: expect.stringContaining("missing required key path") }],
      ["fs.read_text_file", { path: 5 }, { ok: false, value: "invalid args `path` for command `read_text_file`: invalid type: number, expected a string" }],
      ["fs.read_text_file", { path: "bindings.json", base: 7 }, { ok: false, value: expect.stringContaining("invalid args `base`") }],
      ["fs.read_text_file", { path: "bindings.json", base: "desktop" }, { ok: false, value: "unknown base directory: desktop" }],
      ["fs.read_text_file", { path: "", base: "appData" }, { ok: false, value: expect.stringContaining("forbidden path") }],
      ["fs.read_text_file", { path: "../../../etc/passwd", base: "appData" }, { ok: false, value: expect.stringContaining("forbidden path") }],
      ["fs.write_text_file", { path: "x.txt", base: "appData" }, { ok: false, value: expect.stringContaining("missing required key contents") }],
      ["fs.write_text_file", { path: "x.txt", contents: { a: 1 }, base: "appData" }, { ok: false, value: expect.stringContaining("expected a string") }],
      ["fs.write_file", { path: "x.bin", data: "not base64 !!", base: "appData" }, { ok: false, value: "the file data is not valid Base64" }],
      ["fs.write_file", { path: "x.bin", data: 12, base: "appData" }, { ok: false, value: expect.stringContaining("expected a string") }],
      ["fs.mkdir", { path: ["a"], base: "appData" }, { ok: false, value: expect.stringContaining("expected a string") }],
      ["fs.rename", { oldPath: "a", base: "appData" }, { ok: false, value: expect.stringContaining("missing required key newPath") }],
      ["fs.rename", { oldPath: "a", newPath: "/etc/zentu-stolen", base: null }, { ok: false, value: "forbidden path: a" }],
      ["fs.read_dir", { path: "\u0000", base: "appData" }, { ok: false, value: expect.any(String) }],
      ["path.resolve_directory", { directory: 3 }, { ok: false, value: expect.any(String) }],
      ["path.resolve_directory", {}, { ok: false, value: expect.any(String) }],
      ["set_window_chrome", {}, { ok: false, value: expect.stringContaining("missing required key caption") }],
      ["set_window_chrome", { caption: 1, border: [], text: null }, { ok: false, value: expect.any(String) }],
      ["set_window_chrome", { caption: "#zzzzzz", border: "#000000", text: "#000000" }, { ok: true, value: null }],
      ["global-shortcut.register", { shortcuts: "Control+K", handler: "x" }, { ok: false, value: expect.any(String) }],
      ["global-shortcut.register", { shortcuts: ["Control+Nothing+Q"], handler: 1 }, { ok: false, value: expect.any(String) }],
      ["global-shortcut.is_registered", { shortcut: 4 }, { ok: true, value: false }],
    ];
    const answers = await calls(cases.map(([c, a]) => [c, a]));
    cases.forEach(([command, args, expected], i) => expect(answers[i], `${String(command)} ${JSON.stringify(args)}`).toEqual(expected));
    expect(existsSync(join(appData, "x.txt"))).toBe(false);
    expect(existsSync(join(appData, "x.bin"))).toBe(false);
  });

  it("answers unknown commands, odd names included, as not found", async () => {
    const names: unknown[] = ["nope", "fs.nope", "fs.", ".", "", "fs.copy_file.x", "path", "ünï.côdé", "x".repeat(10_000), 42, null];
    const answers = await calls(names.map((n) => [n, {}]));
    answers.forEach((answer, i) => {
      expect(answer, String(names[i]).slice(0, 40)).toMatchObject({ ok: false });
      expect(String((answer as { value: unknown }).value)).toMatch(/not found|not allowed/);
    });
  });

  it("refuses forged keys and malformed raw channel messages, and keeps serving the page", async () => {
    const replies = await host.page.evaluate(async (target) => {
      type Message = { type: number; id?: string; data?: Record<string, { methods: [string, number][] }>; object?: string; args?: unknown[] };
      const transport = (window as unknown as { qt: { webChannelTransport: { send(m: string): void; onmessage: (e: { data: string }) => void } } }).qt.webChannelTransport;
      const previous = transport.onmessage;
      const waiting = new Map<string, (m: Message) => void>();
      const replied = new Map<number, unknown[]>();
      transport.onmessage = (event) => {
        const message = JSON.parse(event.data) as Message;
        if (message.type === 10 && message.id && waiting.has(message.id)) waiting.get(message.id)!(message);
        if (message.type === 1 && message.object === "zentuBridge" && Array.isArray(message.args) && typeof message.args[0] === "number" && message.args.length === 3)
          replied.set(message.args[0], message.args);
        previous(event);
      };
      const request = (m: Record<string, unknown>) =>
        new Promise<Message>((done) => {
          const id = `fault-${Math.random()}`;
          waiting.set(id, done);
          transport.send(JSON.stringify({ ...m, id }));
          setTimeout(() => done({ type: -1 }), 3000);
        });
      const init = await request({ type: 3 });
      const methods = init.data!.zentuBridge.methods;
      const index = methods.find(([name]) => name === "call" || name.startsWith("call("))![1];
      const raw = (args: unknown[]) => request({ type: 6, object: "zentuBridge", method: index, args });
      const write = JSON.stringify({ path: target, contents: "forged", base: null });
      const forged = [
        ["a".repeat(64), location.origin, 910001, "fs.write_text_file", write],
        ["", location.origin, 910002, "fs.write_text_file", write],
        ["ä".repeat(64), location.origin, 910003, "fs.write_text_file", write],
        ["x".repeat(100_000), location.origin, 910004, "fs.write_text_file", write],
      ];
      for (const args of forged) await raw(args);
      // Wrong types, too few and too many arguments, a method that does not exist, text that is not JSON.
      await raw([1, 2, "three", 4, 5]);
      await raw([null, null, null, null, null]);
      await raw(["k"]);
      await raw(["k", "o", 910005, "fs.read_dir", "{{not json", "extra", 7]);
      await request({ type: 6, object: "zentuBridge", method: 9999, args: [] });
      await request({ type: 6, object: "noSuchObject", method: 0, args: [] });
      transport.send("this is not JSON");
      transport.send(JSON.stringify({ type: 99 }));
      await new Promise((r) => setTimeout(r, 500));
      transport.onmessage = previous;
      return [910001, 910002, 910003, 910004].map((id) => replied.get(id) ?? null);
    }, join(appData, "forged.txt"));
    for (const reply of replies) expect(reply).toEqual([expect.any(Number), false, JSON.stringify("the host refused a call that did not come from its own page")]);
    expect(existsSync(join(appData, "forged.txt"))).toBe(false);
    expect(await calls([["path.resolve_directory", { directory: "appData" }]])).toEqual([{ ok: true, value: appData }]);
    expect(host.child.exitCode).toBeNull();
  });

  it("answers every one of 10,000 calls made in one burst", async () => {
    const tally = await host.page.evaluate(async () => {
      const h = window.__zentuHost!;
      const kinds = [
        () => h.invoke("path.resolve_directory", { directory: "appData" }),
        () => h.invoke("fs.read_text_file", { path: "missing.json", base: "appData" }),
        () => h.invoke("no_such_command", {}),
        () => h.invoke("fs.read_text_file", {}),
      ];
      const started = performance.now();
      const all = Array.from({ length: 10_000 }, (_, i) =>
        kinds[i % kinds.length]().then(
          () => `${i % kinds.length}:ok`,
          (e) => `${i % kinds.length}:${/os error 2\)|not found|missing required key/.test(String(e)) ? "refused" : String(e)}`,
        ),
      );
      const settled = await Promise.race([Promise.all(all), new Promise<null>((r) => setTimeout(() => r(null), 90_000))]);
      if (!settled) return null;
      const counts: Record<string, number> = {};
      for (const s of settled) counts[s] = (counts[s] ?? 0) + 1;
      return { counts, ms: Math.round(performance.now() - started) };
    });
    expect(tally).not.toBeNull();
    expect(tally!.counts).toEqual({ "0:ok": 2500, "1:refused": 2500, "2:refused": 2500, "3:refused": 2500 });
    console.log(`10,000 bridge calls answered in ${tally!.ms} ms`);
    // The window colours repaint the whole window on every call, so their burst is a short one.
    const chrome = await host.page.evaluate(async () => {
      const h = window.__zentuHost!;
      const started = performance.now();
      const answers = await Promise.all(
        Array.from({ length: 40 }, (_, i) => h.invoke("set_window_chrome", { caption: i % 2 ? "#123456" : "#224466", border: "#654321", text: "#ffffff" })),
      );
      return { nulls: answers.filter((a) => a === null).length, ms: Math.round(performance.now() - started) };
    });
    expect(chrome.nulls).toBe(40);
    console.log(`40 set_window_chrome calls answered in ${chrome.ms} ms`);
    expect(await calls([["path.resolve_directory", { directory: "appData" }]])).toEqual([{ ok: true, value: appData }]);
  }, 120_000);
});

describe("takes held and left by page code", () => {
  const takesDir = (home: string) => join(home, ".local", "state", "app.zentu.desktop", "takes");
  const videosDir = (home: string) => join(home, "Videos");

  it("200 takes begun at once: sixteen are open, the rest refused, the host answers and DevTools attaches; the next start removes the empty ones, keeps a broken one and says so once, and leaves a hard-linked one alone", async () => {
    const { home } = newHome();
    let host: RunningHost | null = await start(shippedHost, home, ".app > header");
    try {
      const answers = await host.page.evaluate(async () => {
        const h = window.__zentuHost!;
        const all = await Promise.all(
          Array.from({ length: 200 }, () => h.invoke("fs.take_begin", {}).then((id) => `open:${typeof id}`, (e) => String(e))),
        );
        const counts: Record<string, number> = {};
        for (const a of all) counts[a] = (counts[a] ?? 0) + 1;
        return counts;
      });
      expect(answers).toEqual({
        "open:number": 16,
        "failed to start a recording: 16 recordings are open already, the most there may be at once": 184,
      });
      expect(readdirSync(takesDir(home))).toHaveLength(16);
      const again = await chromium.connectOverCDP(`http://127.0.0.1:${host.port}`, { noDefaults: true } as never);
      expect(again.contexts()[0].pages()).toHaveLength(1);
      await again.close();
      expect(await host.page.evaluate(() => window.__zentuHost!.invoke("path.resolve_directory", { directory: "appData" }))).toBe(appDataDir(home));

      host.child.kill("SIGKILL");
      await host.ended;
      host = null;
      writeFileSync(join(takesDir(home), "take-empty1.webm"), "");
      writeFileSync(join(takesDir(home), "take-broke1.webm"), "a header written wrong");
      // A file that lives elsewhere, linked in as a take: recovery must neither rewrite nor move it.
      const elsewhere = join(home, "elsewhere.bin");
      writeFileSync(elsewhere, "not the host's", { mode: 0o600 });
      linkSync(elsewhere, join(takesDir(home), "take-linkd1.webm"));

      host = await start(shippedHost, home, ".app > header");
      const page = host.page;
      const said = await waitFor(
        "the broken take on the status line",
        async () => /^An interrupted recording could not be made playable; kept as (.+)$/.exec(await statusLine(page))?.[1] ?? null,
        60_000,
      );
      const kept = readdirSync(videosDir(home));
      expect(kept).toEqual([expect.stringMatching(/^zentu-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.broken\.webm$/)]);
      expect(said).toBe(join(videosDir(home), kept[0]));
      expect(readFileSync(said, "utf8")).toBe("a header written wrong");
      expect(readdirSync(takesDir(home))).toEqual(["take-linkd1.webm"]);
      expect(readFileSync(elsewhere, "utf8")).toBe("not the host's");
      expect(statSync(elsewhere).mode & 0o777).toBe(0o600);
      // Said once in the log, and nothing else about the takes.
      const lines = host.log().split("\n").filter((l) => /recording|take-/.test(l));
      expect(lines).toEqual([expect.stringContaining(`could not be made playable (the recording cannot be finished: it is not a WebM file); kept as ${said}`)]);
    } finally {
      await host?.stop();
    }
  }, 240_000);
});
