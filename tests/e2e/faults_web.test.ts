// The whole page in Debian's Chromium while the companion server misbehaves: not running at all, answering
// its storage paths slowly, with 500 or with an HTML page, and ending the WebSocket every second for a minute.
// In every case the page starts, says what the storage or the link did, keeps the camera, the stage and the
// gesture model running, and never writes over the stored deck on its own.
//
// The page always dials the companion at 127.0.0.1:5175. So that these tests never fight other test files for
// that port, the double listens on a free port and the init script points the page's socket there; the
// page's own code is not changed.
//
// The churn test runs the real minute with the page's real 10 s retry: faking the page's timers would also
// fake the display-frame and model loops that must keep running, and only real time shows that retries do
// not pile up. The page's timers and sockets are watched, not changed, by an init script.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser, repoRoot, testdata } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";
import { CompanionPort, GesturesReady, eventually, isStartUpText, seedDeck, type Companion } from "./support/appPage";

const LoadFailed = "The deck could not be loaded from the local server — changes are not being saved; trying again every 10 s";
const HubUp = "Hub status: connected";
const HubDown = "Hub status: not connected (is the Zentu server running?)";
const ReconnectDelay = 10_000;

interface Faults {
  apiDelayMs?: number;
  apiStatus?: number;
  apiHtml?: boolean;
  wsDropEveryMs?: number;
}
type FaultyCompanion = Omit<Companion, "socket"> & {
  port: number;
  setFaults(faults: Faults): void;
  faultStats: { wsDrops: number };
  socket: { state: { actions: { text?: string }[]; pageConnections: number }; pageCount: number };
};

/**
 * Watches the page from its first script on: the status line's texts, the gesture pill's texts, the hub
 * status texts, every attempt, opening and close of the companion socket, and the link's pending 10 s retry
 * timers (told apart from other 10 s timeouts by the caller's module). Nothing the page does is changed.
 */
const watchPage = (port: number) => `(() => {
  const seen = { status: [], pills: [], hub: [], attempts: [], opens: [], closes: [], retries: { set: 0, max: 0 }, log: [] };
  const log = (what) => { seen.log.push(Math.round(performance.now()) + " " + what); if (seen.log.length > 400) seen.log.shift(); };
  window.__seen = seen;
  const pushChange = (list, text) => { if (list[list.length - 1] !== text) list.push(text); };
  const note = () => {
    const status = document.querySelector("header .status");
    const text = status ? status.textContent : "";
    if (seen.status.length > 0 || text !== "") pushChange(seen.status, text);
    const pill = document.querySelector(".live-controls .pill");
    if (pill && !seen.pills.includes(pill.textContent)) seen.pills.push(pill.textContent);
    for (const p of document.querySelectorAll(".settings-note")) {
      if (p.textContent.startsWith("Hub status:")) pushChange(seen.hub, p.textContent);
    }
  };
  new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });

  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(url, protocols) {
      const companion = String(url) === "ws://127.0.0.1:${CompanionPort}/ws";
      super(companion ? "ws://127.0.0.1:${port}/ws" : url, protocols);
      if (companion) {
        seen.attempts.push(performance.now());
        log("attempt");
        this.addEventListener("open", () => (seen.opens.push(performance.now()), log("open")));
        this.addEventListener("error", () => log("error"));
        this.addEventListener("close", (e) => (seen.closes.push(performance.now()), log("close " + e.code)));
      }
    }
  };

  const nativeSet = window.setTimeout.bind(window);
  const nativeClear = window.clearTimeout.bind(window);
  const pending = new Set();
  seen.retries.pendingNow = () => pending.size;
  window.setTimeout = function (fn, delay, ...rest) {
    // Only the link's retries: the vision runtime makes 10 s timeouts of its own.
    const link = delay === ${ReconnectDelay} && typeof fn === "function" && /companionLink/.test(new Error().stack || "");
    if (!link) return nativeSet(fn, delay, ...rest);
    const id = nativeSet(() => { pending.delete(id); log("fire " + id); fn(...rest); }, delay);
    pending.add(id);
    log("retry " + id + " set, pending " + pending.size);
    seen.retries.set += 1;
    seen.retries.max = Math.max(seen.retries.max, pending.size);
    return id;
  };
  window.clearTimeout = function (id) { if (pending.delete(id)) log("clear " + id); return nativeClear(id); };
})();`;

interface Seen {
  status: string[];
  pills: string[];
  hub: string[];
  attempts: number[];
  opens: number[];
  closes: number[];
  retries: { set: number; max: number; pending: number };
  log: string[];
}
const seen = (page: Page): Promise<Seen> =>
  page.evaluate(() => {
    const s = (window as unknown as { __seen: Seen & { retries: { pendingNow(): number } } }).__seen;
    return { ...s, retries: { set: s.retries.set, max: s.retries.max, pending: s.retries.pendingNow() } };
  });

/** True once the stage canvas shows the camera's pictures (not black). */
const stageSample = (page: Page) =>
  page.evaluate(() => {
    const canvas = document.querySelector("section.stage canvas") as HTMLCanvasElement | null;
    if (!canvas) return { bright: 0, sum: 0 };
    const probe = document.createElement("canvas");
    probe.width = 64;
    probe.height = 36;
    const ctx = probe.getContext("2d")!;
    ctx.drawImage(canvas, 0, 0, 64, 36);
    const px = ctx.getImageData(0, 0, 64, 36).data;
    let bright = 0;
    let sum = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i] + px[i + 1] + px[i + 2] > 60) bright++;
      sum += px[i] * (i % 97) + px[i + 1];
    }
    return { bright, sum };
  });

/** The camera reaches the stage, the stage keeps painting new pictures, and the model names a gesture. */
async function expectPageAlive(page: Page): Promise<void> {
  const first = await eventually(() => stageSample(page), (s) => s.bright > 100, 30_000);
  await eventually(() => stageSample(page), (s) => s.bright > 100 && s.sum !== first.sum, 10_000);
  // The camera file shows a thumbs-up from 2 s to 5 s of every 13 s.
  await eventually(() => seen(page).then((s) => s.pills), (pills) => pills.some((t) => t.startsWith("Thumbs up")), 45_000);
}

/** Opens the whole page in the live view (the gesture pill shows there) with nothing else stored. */
async function openLive(
  context: BrowserContext,
  url: string,
  errors: string[],
  prepare: (page: Page) => Promise<unknown> = async () => undefined,
): Promise<Page> {
  const page = await context.newPage();
  // Several pages start side by side here; on a loaded machine a step of one can wait long for the others.
  page.setDefaultTimeout(90_000);
  page.on("pageerror", (error) => errors.push(String(error)));
  await prepare(page);
  await page.goto(url + "/harness.html", { timeout: 90_000 });
  await page.evaluate(() => {
    localStorage.clear();
    localStorage.setItem("zentu.startMode", "live");
  });
  await page.goto(url + "/index.html", { timeout: 90_000 });
  await page.locator("main").waitFor({ timeout: 90_000 });
  return page;
}

/** Waits until start-up has run through the gesture model: the model's step set its text and cleared it. */
async function waitForStartUp(page: Page): Promise<string[]> {
  return eventually(
    () => seen(page).then((s) => s.status),
    (texts) => texts.some((t) => t.startsWith("loading gesture model…")) && !isStartUpText(texts.at(-1)) && texts.at(-1) !== GesturesReady,
    90_000,
  );
}

async function openSettings(page: Page): Promise<void> {
  await page.getByRole("button", { name: "App settings" }).click();
  await page.locator(".settings-nav").getByRole("button", { name: "Devices" }).click();
  await page.locator(".settings-note", { hasText: "Hub status:" }).waitFor();
}

const key = (id: string, name: string, slot: number, trigger: Record<string, unknown>) => ({
  id,
  name,
  enabled: true,
  trigger,
  actions: [{ type: "text", text: `${name} fired`, color: "#ffffff", fontSize: 48, position: "center", durationMs: 800 }],
  cooldownMs: 3000,
  page: 0,
  slot,
});
const deck = [
  key("thumb", "Thumb", 0, { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 3 }),
  key("f9", "Nine", 1, { kind: "hotkey", code: "F9" }),
];

/** A port nothing listens on now (the double is started on it later). */
const freePort = () =>
  new Promise<number>((done, fail) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const address = probe.address();
      probe.close(() => (typeof address === "object" && address ? done(address.port) : fail(new Error("no port"))));
    });
  });

/** The companion double with a data folder of its own, on `port` (0: a free one). */
async function startDouble(port = 0): Promise<FaultyCompanion> {
  const dataDir = mkdtempSync(join(tmpdir(), "zentu-faults-"));
  const { startCompanion } = (await import(resolve(repoRoot, "tests/companion/server.mjs"))) as {
    startCompanion(o: { port: number; dataDir: string; distDir: string }): Promise<FaultyCompanion>;
  };
  const companion = await startCompanion({ port, dataDir, distDir: resolve(repoRoot, "app/dist") });
  const close = companion.close.bind(companion);
  companion.close = async () => {
    await close();
    rmSync(dataDir, { recursive: true, force: true });
  };
  return companion;
}

/**
 * One test's world: its own double (unless `storage` is off) and browser context, on the file's one dev
 * server. The context hands the page's storage paths to its own double, so that worlds side by side never
 * share fault switches (one dev server per world would fight over Vite's dependency cache).
 */
interface World {
  companion: FaultyCompanion | null;
  context: BrowserContext;
  errors: string[];
  close(): Promise<void>;
}

async function openWorld(browser: Browser, options: { port?: number; storage?: boolean } = {}): Promise<World> {
  const companion = options.storage === false ? null : await startDouble(options.port ?? 0);
  const context = await browser.newContext({ viewport: { width: 1480, height: 920 } });
  await context.addInitScript(watchPage(companion?.port ?? options.port ?? 0));
  if (companion) {
    await context.route(/\/api\//, async (route) => {
      const asked = new URL(route.request().url());
      try {
        const response = await route.fetch({ url: companion.url + asked.pathname + asked.search, timeout: 60_000 });
        await route.fulfill({ response });
      } catch {
        await route.abort("connectionrefused").catch(() => undefined);
      }
    });
  }
  return {
    companion,
    context,
    errors: [],
    async close() {
      await context.close().catch(() => undefined);
      await companion?.close().catch(() => undefined);
    },
  };
}

// The cases run side by side, each in a world of its own: most of their time is waiting (for the model, the
// camera file's thumbs-up, the 10 s retries), so one after another they would take several minutes. How many
// run at once follows the cores (maxConcurrency in vitest.e2e.config.ts): each runs a whole page with its
// models, and six such pages on two cores starve one another past every wait here.
describe.concurrent("companion server faults, the whole page", () => {
  let browser: Browser;
  let server: DevServer;
  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchBrowser({ fakeVideo: testdata("video/gestures_sequence.mjpeg") });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("starts with the storage failure text, dials every 10 s with one retry pending, and connects once the server is up", async () => {
    const port = await freePort();
    const world = await openWorld(browser, { port, storage: false });
    let late: FaultyCompanion | null = null;
    try {
      const errors = world.errors;
      // The page's own origin answers no storage path: as when the server that served the page has gone away.
      const page = await openLive(world.context, server.url, errors, (p) =>
        p.route("**/api/**", (route) => route.abort("connectionrefused")),
      );
      const texts = await waitForStartUp(page);
      expect(texts).toContain("starting camera…");
      expect(texts.at(-1)).toBe(LoadFailed);
      await expectPageAlive(page);
      await openSettings(page);
      await expect(page.locator(".settings-note", { hasText: "Hub status:" }).textContent()).resolves.toBe(HubDown);

      const before = await eventually(() => seen(page), (s) => s.attempts.length >= 2, 30_000);
      const gaps = before.attempts.slice(1).map((t, i) => t - before.attempts[i]);
      for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(ReconnectDelay - 50);
      expect(before.opens).toEqual([]);
      expect(before.retries.max).toBe(1);
      // No open ever happened, so the status was never told false.
      expect(before.hub).toEqual([HubDown]);

      // The server comes up: the next attempt connects; it holds a deck that the page must not have touched.
      late = await startDouble(port);
      seedDeck(late, deck);
      const written = readFileSync(late.deckFile, "utf8");
      await eventually(() => seen(page).then((s) => s.hub.at(-1)), (t) => t === HubUp, ReconnectDelay + 5_000);
      const after = await seen(page);
      expect(after.opens.length).toBe(1);
      expect(after.retries.pending).toBe(0);
      expect(after.retries.max).toBe(1);
      expect(late.requests.filter((r) => r.method !== "GET")).toEqual([]);
      expect(readFileSync(late.deckFile, "utf8")).toBe(written);
      expect(errors).toEqual([]);
    } finally {
      await world.close();
      await late?.close();
    }
  }, 300_000);

  it("waits out 5 s storage answers: the deck arrives whole, nothing is saved unasked, and a later change is saved", async () => {
    const world = await openWorld(browser);
    try {
      const companion = world.companion!;
      seedDeck(companion, deck);
      companion.setFaults({ apiDelayMs: 5000 });
      const page = await openLive(world.context, server.url, world.errors);
      const opened = Date.now();
      const rail = page.locator(".deck-rail .deck-key.mini");
      await page.waitForTimeout(3000);
      await expect(rail.count()).resolves.toBe(0);
      await eventually(() => rail.count(), (n) => n === 2, 15_000);
      expect(Date.now() - opened).toBeGreaterThan(4000);
      const texts = await waitForStartUp(page);
      expect(texts.at(-1)).toBe("");
      expect(texts).not.toContain(LoadFailed);
      await expectPageAlive(page);
      // The model's Thumb_Up key fired and was mirrored over the (healthy) socket.
      await eventually(() => companion.socket.state.actions.map((a) => a.text), (t) => t.includes("Thumb fired"), 30_000);
      expect(companion.requests.filter((r) => r.method === "PUT")).toEqual([]);

      // A change made while the server is slow shows at once and reaches the server late, whole.
      await page.getByRole("button", { name: "Edit deck" }).click();
      await page.locator(".deck-grid > .deck-key").nth(1).click();
      await page.locator(".inspector").getByRole("button", { name: "Enabled" }).click();
      await page.locator(".inspector").getByRole("button", { name: "Enable", exact: true }).waitFor({ timeout: 10_000 });
      const stored = await eventually(
        () => JSON.parse(readFileSync(companion.deckFile, "utf8")) as { id: string; enabled: boolean }[],
        (list) => list.find((k) => k.id === "f9")?.enabled === false,
        15_000,
      );
      expect(stored.map((k) => k.id)).toEqual(["thumb", "f9"]);
      expect(world.errors).toEqual([]);
    } finally {
      await world.close();
    }
  }, 300_000);

  it.each([
    ["500", { apiStatus: 500 }],
    ["an HTML page", { apiHtml: true }],
  ])("storage answered with %s: the page says changes are not saved, writes nothing, and takes the server's deck once it answers", async (_what, faults) => {
    const world = await openWorld(browser);
    try {
      const companion = world.companion!;
      seedDeck(companion, deck);
      const written = readFileSync(companion.deckFile, "utf8");
      companion.setFaults(faults);
      const page = await openLive(world.context, server.url, world.errors);
      const texts = await waitForStartUp(page);
      expect(texts.at(-1)).toBe(LoadFailed);
      await expectPageAlive(page);
      await expect(page.locator(".deck-rail .deck-key.mini").count()).resolves.toBe(0);
      // The socket is not part of the fault: the link connects as usual.
      await openSettings(page);
      await eventually(() => seen(page).then((s) => s.hub.at(-1)), (t) => t === HubUp);
      await page.getByRole("button", { name: "Close settings" }).click();

      // A change made while the deck is unread stays on the page and is never written over the server's deck.
      await page.getByRole("button", { name: "Edit deck" }).click();
      await page.locator(".deck-grid .deck-key.empty").first().click();
      const editor = page.locator(".key-editor[role=dialog]");
      await editor.getByRole("button", { name: "Save key" }).click();
      await editor.waitFor({ state: "detached", timeout: 10_000 });
      await page.waitForTimeout(1000);
      expect(companion.requests.filter((r) => r.method !== "GET")).toEqual([]);
      expect(readFileSync(companion.deckFile, "utf8")).toBe(written);

      // Once the server answers properly again, the next try (within 10 s) shows the server's deck, and saving resumes.
      companion.setFaults({});
      const grid = page.locator(".deck-grid .deck-key:not(.empty)");
      await eventually(() => grid.count(), (n) => n === 2, 20_000);
      await eventually(() => page.locator("header .status").count(), (n) => n === 0, 5_000);
      await page.locator(".deck-grid > .deck-key").nth(1).click();
      await page.locator(".inspector").getByRole("button", { name: "Enabled" }).click();
      const stored = await eventually(
        () => JSON.parse(readFileSync(companion.deckFile, "utf8")) as { id: string; enabled: boolean }[],
        (list) => list.find((k) => k.id === "f9")?.enabled === false,
        15_000,
      );
      expect(stored.map((k) => k.id)).toEqual(["thumb", "f9"]);
      expect(world.errors).toEqual([]);
    } finally {
      await world.close();
    }
  }, 300_000);

  it("a stored deck holding odd elements: its good keys are drawn, and a change writes the odd ones back as they were", async () => {
    const world = await openWorld(browser);
    try {
      const companion = world.companion!;
      const { trigger: _t, ...withoutTrigger } = key("no-trigger", "No trigger", 2, {});
      const odd = [
        null,
        5,
        "x",
        withoutTrigger,
        key("no-gesture", "No gesture", 3, { kind: "gesture", minConfidence: 0.6, holdFrames: 3 }),
        { ...key("bad-actions", "Bad actions", 4, { kind: "hotkey", code: "F10" }), actions: { type: "text" } },
      ];
      seedDeck(companion, [deck[0], null, deck[1], ...odd.slice(1)]);
      const page = await openLive(world.context, server.url, world.errors);
      const rail = page.locator(".deck-rail .deck-key.mini");
      await eventually(() => rail.count(), (n) => n === 2, 20_000);
      const texts = await waitForStartUp(page);
      expect(texts).not.toContain(LoadFailed);
      await expectPageAlive(page);
      expect(companion.requests.filter((r) => r.method === "PUT")).toEqual([]);

      await page.getByRole("button", { name: "Edit deck" }).click();
      await expect(page.locator(".deck-grid .deck-key:not(.empty)").count()).resolves.toBe(2);
      await page.locator(".deck-grid > .deck-key").nth(1).click();
      await page.locator(".inspector").getByRole("button", { name: "Enabled" }).click();
      const stored = await eventually(
        () => JSON.parse(readFileSync(companion.deckFile, "utf8")) as { id: string; enabled: boolean }[],
        (list) => list.find((k) => k?.id === "f9")?.enabled === false,
        15_000,
      );
      expect(stored.slice(0, 2)).toEqual([deck[0], { ...deck[1], enabled: false }]);
      expect(stored.slice(2)).toEqual(odd);
      expect(world.errors).toEqual([]);
    } finally {
      await world.close();
    }
  }, 300_000);

  it("ending the socket every second for a minute: reconnects every 10 s, never more than one retry pending", async () => {
    const world = await openWorld(browser);
    try {
      const companion = world.companion!;
      seedDeck(companion, deck);
      const page = await openLive(world.context, server.url, world.errors);
      await waitForStartUp(page);
      await openSettings(page);
      await eventually(() => seen(page).then((s) => s.hub.at(-1)), (t) => t === HubUp);
      const start = await seen(page);
      const connectionsBefore = companion.socket.state.pageConnections;

      companion.setFaults({ wsDropEveryMs: 1000 });
      const pills = new Set<string>();
      const until = Date.now() + 60_000;
      while (Date.now() < until) {
        const now = await seen(page);
        expect(now.retries.pending, now.log.join("\n")).toBeLessThanOrEqual(1);
        now.pills.forEach((p) => pills.add(p));
        await page.waitForTimeout(500);
      }
      const during = await seen(page);
      companion.setFaults({});

      // Every attempt after the churn began opened (the link recovered each time), 10 s after the last close.
      const attempts = during.attempts.slice(start.attempts.length);
      expect(attempts.length).toBeGreaterThanOrEqual(4);
      expect(attempts.length).toBeLessThanOrEqual(7);
      const opens = during.opens.slice(start.opens.length);
      expect(opens.length).toBeGreaterThanOrEqual(attempts.length - 1);
      const closes = during.closes.slice(start.closes.length);
      for (const at of attempts) {
        const lastClose = closes.filter((c) => c < at).at(-1);
        expect(lastClose, "an attempt came without a close before it").toBeDefined();
        expect(at - lastClose!).toBeGreaterThanOrEqual(ReconnectDelay - 50);
        expect(at - lastClose!).toBeLessThan(ReconnectDelay + 3_000);
      }
      // One retry per close, never two at once.
      expect(during.retries.max).toBe(1);
      expect(during.retries.set - start.retries.set).toBe(closes.length);
      expect(companion.socket.state.pageConnections - connectionsBefore).toBe(opens.length);
      expect(companion.faultStats.wsDrops).toBe(closes.length);
      expect(during.hub.slice(start.hub.length).filter((t) => t === HubDown).length).toBe(closes.length);
      // The status followed every opening and every close, by turns.
      const hub = during.hub.slice(start.hub.length - 1);
      expect(hub[0]).toBe(HubUp);
      hub.forEach((text, i) => expect(text).toBe(i % 2 === 0 ? HubUp : HubDown));
      expect(hub.filter((t) => t === HubUp).length).toBe(opens.length + 1);
      // The camera, the stage and the model ran through it all.
      expect([...pills].some((t) => t.startsWith("Thumbs up"))).toBe(true);
      await expectPageAlive(page);

      // Churn over: the next attempt connects and stays; a fire is mirrored again.
      await eventually(() => companion.socket.pageCount, (n) => n === 1, ReconnectDelay + 5_000);
      await page.waitForTimeout(1500);
      expect(companion.socket.pageCount).toBe(1);
      await page.getByRole("button", { name: "Close settings" }).click();
      await page.locator(".deck-rail .deck-key.mini").nth(1).click();
      await eventually(() => companion.socket.state.actions.map((a) => a.text), (t) => t.includes("Nine fired"));
      expect(world.errors).toEqual([]);
    } finally {
      await world.close();
    }
  }, 300_000);
});
