// The page shell, the input guards against real input events, and the stylesheet's layout rules,
// in Debian's Chromium through the dev server.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, repoRoot, testdata, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";

const harnessModule = "/@fs" + resolve(repoRoot, "tests/e2e/ui_shell.harness.tsx");

type Harness = typeof import("./ui_shell.harness");
declare global {
  interface Window {
    harness: Harness;
    seen: { type: string; key?: string; target: string; prevented: boolean }[];
  }
}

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

async function harnessPage(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(server.url + "/harness.html");
  // A string, so that the test runner's own transform leaves this import() alone.
  await page.evaluate(`import(${JSON.stringify(harnessModule)}).then((m) => { window.harness = m; })`).catch((error) => {
    throw new Error(`the harness module did not load (is a page module half-written?): ${error}`);
  });
  return page;
}

// Records, after every other listener, whether each event's default was cancelled.
async function recordEvents(page: Page) {
  await page.evaluate(() => {
    window.seen = [];
    for (const type of ["keydown", "contextmenu", "wheel", "dragstart"]) {
      window.addEventListener(type, (e) => {
        const t = e.target as Element;
        window.seen.push({
          type,
          key: (e as KeyboardEvent).key,
          target: t && t.id ? t.id : t?.nodeName ?? "?",
          prevented: e.defaultPrevented,
        });
      });
    }
  });
}

const lastSeen = (page: Page, type: string) =>
  page.evaluate((t) => window.seen.filter((s) => s.type === t).at(-1) ?? null, type);

describe("page shell", () => {
  it("is the English UTF-8 document with the icon, the title and only the mount element, styled by the variables", async () => {
    const page = await browser.context.newPage();
    await page.goto(server.url + "/");
    await page.waitForSelector(".app > header");
    const shell = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
      icon: document.querySelector('link[rel="icon"]')?.getAttribute("href"),
      iconType: document.querySelector('link[rel="icon"]')?.getAttribute("type"),
      body: [...document.body.children].filter((e) => e.tagName !== "SCRIPT").map((e) => e.id),
      accent: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
      ghost: getComputedStyle(document.documentElement).getPropertyValue("--text-ghost").trim(),
      bodyBg: getComputedStyle(document.body).backgroundColor,
      bodyColor: getComputedStyle(document.body).color,
      bodyMargin: getComputedStyle(document.body).margin,
      font: getComputedStyle(document.body).fontFamily,
      overscroll: getComputedStyle(document.body).overscrollBehaviorY,
      userSelect: getComputedStyle(document.body).userSelect,
    }));
    expect(shell).toEqual({
      lang: "en",
      charset: "UTF-8",
      title: "Zentu",
      viewport: "width=device-width, initial-scale=1.0",
      icon: "/zentu-icon.svg",
      iconType: "image/svg+xml",
      body: ["root"],
      accent: "#5dc77e",
      ghost: "#4b3a48",
      bodyBg: "rgb(25, 18, 24)",
      bodyColor: "rgb(236, 230, 234)",
      bodyMargin: "0px",
      font: '"Segoe UI", system-ui, sans-serif',
      overscroll: "none",
      userSelect: "none",
    });
    const icon = await page.request.get(server.url + "/zentu-icon.svg");
    expect(icon.headers()["content-type"]).toContain("image/svg+xml");
    expect(await icon.text()).toContain("<svg");

    // The bootstrap installed the guards before drawing.
    await recordEvents(page);
    await page.keyboard.press("Control+f");
    expect(await lastSeen(page, "keydown")).toMatchObject({ key: "f", prevented: true });
    await page.close();
  });
});

describe("themes through the settings of the running page", () => {
  it("applies a background at once, stores it and starts with it next time; legacy accents are rewritten", async () => {
    const page = await browser.context.newPage();
    await page.goto(server.url + "/harness.html");
    await page.evaluate(() => {
      localStorage.clear();
      localStorage.setItem("zentu.theme.accent", "coral");
    });
    await page.goto(server.url + "/");
    await page.waitForSelector(".app > header");
    const stored = () =>
      page.evaluate(() => [localStorage.getItem("zentu.theme.accent"), localStorage.getItem("zentu.theme.surface")]);
    const colours = () =>
      page.evaluate(() => [
        getComputedStyle(document.body).backgroundColor,
        getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
      ]);
    await page.waitForFunction(() => localStorage.getItem("zentu.theme.surface") === "jellyfish");
    expect(await stored()).toEqual(["fox", "jellyfish"]);
    expect(await colours()).toEqual(["rgb(25, 18, 24)", "#f0997b"]);

    await page.getByRole("button", { name: "App settings" }).click();
    await page.getByRole("button", { name: "Appearance" }).click();
    await page.getByRole("button", { name: "Background Python" }).click();
    await page.getByRole("button", { name: "Background Python (selected)" }).waitFor();
    expect(await colours()).toEqual(["rgb(18, 23, 18)", "#f0997b"]);
    expect(await stored()).toEqual(["fox", "python"]);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".settings-overlay", { state: "detached" });

    await page.reload();
    await page.waitForSelector(".app > header");
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--bg-app") !== "");
    expect(await colours()).toEqual(["rgb(18, 23, 18)", "#f0997b"]);
    await page.close();
  });
});

describe("a cancelled shortcut in the running page", () => {
  // Headless Chromium does not reload on F5 by itself, so the cancelling is checked through
  // defaultPrevented in the guards' table; here the point is that the page's key listener still hears it.
  it("still fires a key whose trigger is F5", async () => {
    const { startCompanion } = (await import(resolve(repoRoot, "tests/companion/server.mjs"))) as {
      startCompanion(o: { port: number; dataDir: string }): Promise<{ url: string; deckFile: string; close(): Promise<void> }>;
    };
    const dataDir = mkdtempSync(join(tmpdir(), "zentu-f5-"));
    // A free port: the link's own port is left to the tests that need it.
    const companion = await startCompanion({ port: 0, dataDir });
    const stack = await startDevServer({ storageOrigin: companion.url });
    try {
      const f5Key = {
        id: "f5",
        name: "Refresh joke",
        enabled: true,
        trigger: { kind: "hotkey", code: "F5" },
        actions: [{ type: "text", text: "F5!", color: "#ffffff", fontSize: 48, position: "center", durationMs: 500 }],
        cooldownMs: 0,
        page: 0,
        slot: 0,
      };
      writeFileSync(companion.deckFile, JSON.stringify([f5Key], null, 2));
      const page = await browser.context.newPage();
      await page.goto(stack.url + "/harness.html");
      await page.evaluate(() => {
        localStorage.clear();
        localStorage.setItem("zentu.startMode", "live");
      });
      await page.goto(stack.url + "/");
      await page.locator(".deck-rail .deck-key", { hasText: "Refresh joke" }).waitFor({ timeout: 30_000 });
      // The key listener starts right after the load; give it the same turn plus a little.
      await page.waitForTimeout(300);
      await page.keyboard.press("F5");
      await page.locator(".trigger-log-row", { hasText: "Refresh joke" }).waitFor({ timeout: 5_000 });
      await page.close();
    } finally {
      await stack.close();
      await companion.close();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});

describe("input guards with real input events", () => {
  let page: Page;
  beforeAll(async () => {
    page = await harnessPage();
    await page.evaluate(() => {
      window.harness.installInputGuards();
      document.body.innerHTML = `
        <div id="plain" tabindex="0" style="width:300px;height:80px">plain text to select</div>
        <input id="field" />
        <input id="other" />
        <div id="scroller" style="width:200px;height:100px;overflow:auto"><div style="height:1000px"></div></div>
        <div id="grip" draggable="true" style="width:80px;height:40px;background:#444">grip</div>
        <img id="picture" width="80" height="40" src="/zentu-icon.svg" />
        <a id="link" href="#somewhere" style="display:inline-block;width:80px;height:40px">a link</a>`;
    });
    await recordEvents(page);
  });
  afterAll(() => page.close());

  // [combination, cancelled outside text fields, cancelled inside]
  const table: [string, boolean, boolean][] = [
    ["Control+f", true, true],
    ["Control+p", true, true],
    ["F5", true, true],
    ["F12", true, true],
    ["Control+Shift+i", true, true],
    ["Control+Shift+r", true, true],
    ["Control+r", false, false],
    ["Control+Equal", true, true],
    ["Control+Minus", true, true],
    ["Control+0", true, true],
    ["Control+c", false, false],
    ["Control+v", false, false],
    ["Control+x", false, false],
    ["Control+a", false, false],
    ["Control+z", false, false],
    ["Alt+ArrowLeft", true, false],
    ["Alt+ArrowRight", true, false],
    ["F8", false, false],
  ];

  it.each(table)("%s: outside %s, inside %s", async (combo, outside, inside) => {
    await page.focus("#plain");
    await page.keyboard.press(combo);
    expect((await lastSeen(page, "keydown"))?.prevented).toBe(outside);
    await page.focus("#field");
    await page.keyboard.press(combo);
    expect((await lastSeen(page, "keydown"))?.prevented).toBe(inside);
  });

  it("leaves select-all, cut, copy, paste and undo working in text fields", async () => {
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
    await page.fill("#field", "");
    await page.fill("#other", "");
    await page.focus("#field");
    await page.keyboard.type("hello");
    await page.keyboard.press("Control+a");
    await page.keyboard.type("x");
    expect(await page.inputValue("#field")).toBe("x");
    await page.keyboard.press("Control+z");
    expect(await page.inputValue("#field")).toBe("hello");
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Control+c");
    await page.focus("#other");
    await page.keyboard.press("Control+v");
    expect(await page.inputValue("#other")).toBe("hello");
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Control+x");
    expect(await page.inputValue("#other")).toBe("");
  });

  it("opens the context menu only in text fields", async () => {
    await page.click("#plain", { button: "right" });
    expect(await lastSeen(page, "contextmenu")).toMatchObject({ target: "plain", prevented: true });
    await page.click("#field", { button: "right" });
    expect(await lastSeen(page, "contextmenu")).toMatchObject({ target: "field", prevented: false });
    await page.keyboard.press("Escape");
  });

  it("zooms nothing with Ctrl and the wheel, and scrolls with the plain wheel", async () => {
    const box = (await page.locator("#scroller").boundingBox())!;
    await page.mouse.move(box.x + 50, box.y + 50);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -300);
    await page.keyboard.up("Control");
    expect(await lastSeen(page, "wheel")).toMatchObject({ prevented: true });
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => [window.devicePixelRatio, window.visualViewport?.scale])).toEqual([1, 1]);
    await page.mouse.wheel(0, 200);
    await page.waitForFunction(() => document.getElementById("scroller")!.scrollTop > 0);
    expect(await lastSeen(page, "wheel")).toMatchObject({ prevented: false });
  });

  async function dragFrom(selector: string) {
    const box = (await page.locator(selector).boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + 80, { steps: 6 });
    await page.mouse.up();
    return lastSeen(page, "dragstart");
  }

  it("lets only draggable elements start a drag", async () => {
    await page.evaluate(() => (window.seen = []));
    expect(await dragFrom("#grip")).toMatchObject({ target: "grip", prevented: false });
    // Links drag by default in a browser; the guard cancels it.
    await page.evaluate(() => (window.seen = []));
    expect(await dragFrom("#link")).toMatchObject({ target: "link", prevented: true });
    // Pictures are not draggable by the stylesheet already; if a drag starts anyway it is cancelled.
    await page.evaluate(() => (window.seen = []));
    const picture = await dragFrom("#picture");
    expect(picture === null || picture.prevented).toBe(true);
  });
});

describe("stylesheet", () => {
  let page: Page;
  beforeAll(async () => {
    page = await harnessPage();
  });
  afterAll(() => page.close());

  const centres = () =>
    page.evaluate(() => {
      const mid = (el: Element) => {
        const r = el.getBoundingClientRect();
        return r.left + r.width / 2;
      };
      const grid = document.querySelector(".deck-grid")!;
      return {
        window: window.innerWidth / 2,
        grid: mid(grid),
        area: mid(document.querySelector(".deck-area")!),
        nav: mid(document.querySelector(".page-nav")!),
        gridWidth: grid.getBoundingClientRect().width,
      };
    });

  it("puts the deck grid under the page navigation at the window's centre above 1340 px, centred in its area below", async () => {
    await page.setViewportSize({ width: 1480, height: 920 });
    await page.evaluate(() => window.harness.showDeckFrame());
    const wide = await centres();
    expect(wide.area).toBeCloseTo(380 + (1480 - 380 - 282) / 2, 0);
    expect(wide.grid).toBeCloseTo(wide.area - 49, 0);
    expect(wide.grid).toBeCloseTo(wide.window, 0);
    expect(wide.nav).toBeCloseTo(wide.window, 0);
    // 5 keys of 96, 4 gaps of 12, 20 padding and 1 border each side
    expect(wide.gridWidth).toBe(5 * 96 + 4 * 12 + 2 * 20 + 2);

    await page.setViewportSize({ width: 1341, height: 920 });
    const justWider = await centres();
    expect(justWider.grid).toBeCloseTo(justWider.area - 49, 0);

    await page.setViewportSize({ width: 1340, height: 920 });
    const narrow = await centres();
    expect(narrow.grid).toBeCloseTo(narrow.area, 0);
    await page.setViewportSize({ width: 1480, height: 920 });
  });

  it("sizes the frame: header, 380 px stage, 282 px library, inspector, 96 px keys", async () => {
    await page.evaluate(() => window.harness.showDeckFrame());
    const sizes = await page.evaluate(() => {
      const r = (s: string) => document.querySelector(s)!.getBoundingClientRect();
      return {
        app: r(".app").height,
        header: r(".app > header").height,
        stage: r(".stage").width,
        library: r(".library").width,
        inspector: r(".inspector").height,
        key: [r(".deck-key").width, r(".deck-key").height],
        canvasRatio: r(".stage canvas").width / r(".stage canvas").height,
        videoShown: getComputedStyle(document.querySelector(".stage video")!).display,
        mainBottom: r(".app > main").bottom,
        inspectorTop: r(".inspector").top,
      };
    });
    expect(sizes.app).toBe(920);
    expect(sizes.header).toBeGreaterThanOrEqual(51);
    expect(sizes.stage).toBe(380);
    expect(sizes.library).toBe(282);
    expect(sizes.inspector).toBeGreaterThanOrEqual(76);
    expect(sizes.key).toEqual([96, 96]);
    expect(sizes.canvasRatio).toBeCloseTo(16 / 9, 1);
    expect(sizes.videoShown).toBe("none");
    expect(sizes.mainBottom).toBeCloseTo(sizes.inspectorTop, 0);
  });

  it("registers --time-left as a non-inherited percentage, and the sweep has no transition of it", async () => {
    // The page moves the sweep itself: a transition of the registered property, aimed anew at every deck
    // poll, crashes this engine's page process when the window is resized meanwhile.
    const values = await page.evaluate(() => {
      document.body.innerHTML = `<div id="key" style="--time-left: 50%"><div id="sweep" class="deck-key-sweep"></div></div>`;
      const sweep = document.getElementById("sweep")!;
      const read = () => getComputedStyle(sweep).getPropertyValue("--time-left").trim();
      const inherited = read();
      sweep.style.setProperty("--time-left", "40%");
      const set = read();
      return { inherited, set, animations: sweep.getAnimations().length, transition: getComputedStyle(sweep).transitionDuration };
    });
    expect(values).toEqual({ inherited: "0%", set: "40%", animations: 0, transition: "0s" });
  });

  it("follows the applied themes on the root element", async () => {
    const colours = await page.evaluate(() => {
      window.harness.applySurfaceTheme("python");
      window.harness.applyAccentTheme("fox");
      const b = document.createElement("button");
      b.className = "primary";
      document.body.appendChild(b);
      return [getComputedStyle(document.body).backgroundColor, getComputedStyle(b).backgroundColor];
    });
    expect(colours).toEqual(["rgb(18, 23, 18)", "rgb(216, 90, 48)"]);
    await page.evaluate(() => {
      window.harness.applySurfaceTheme("jellyfish");
      window.harness.applyAccentTheme("zentu");
    });
  });
});

describe("settings dialog", () => {
  let page: Page;
  beforeAll(async () => {
    page = await harnessPage();
    await page.setViewportSize({ width: 1480, height: 920 });
  });
  afterAll(() => page.close());

  it("lays out the navigation, the content and the close button", async () => {
    await page.evaluate(() => {
      localStorage.setItem("zentu.confirm.skip", '{"media":true}');
      window.harness.showSettings();
    });
    await page.waitForSelector(".settings-overlay");
    const layout = await page.evaluate(() => {
      const r = (s: string) => document.querySelector(s)!.getBoundingClientRect();
      const close = r(".settings-close-btn");
      return {
        overlay: [r(".settings-overlay").width, r(".settings-overlay").height],
        nav: r(".settings-nav").width,
        contentMax: r(".settings-content").width,
        close: [close.width, close.height, close.top, window.innerWidth - close.right],
        closeRadius: getComputedStyle(document.querySelector(".settings-close-btn")!).borderRadius,
        heading: getComputedStyle(document.querySelector(".settings-content h2")!).fontSize,
        section: getComputedStyle(document.querySelector(".settings-content h3")!).textTransform,
      };
    });
    expect(layout).toEqual({
      overlay: [1480, 920],
      nav: 230,
      contentMax: 760,
      close: [38, 38, 44, 36],
      closeRadius: "50%",
      heading: "18px",
      section: "uppercase",
    });
    await page.getByRole("button", { name: "Reset settings to defaults" }).click();
    const layers = await page.evaluate(() => [
      getComputedStyle(document.querySelector(".settings-overlay")!).zIndex,
      getComputedStyle(document.querySelector(".settings-overlay .modal-overlay")!).zIndex,
      document.querySelector(".confirm-dialog")!.getBoundingClientRect().width,
    ]);
    expect(layers).toEqual(["80", "90", 320]);
  });

  it("draws the swatches in columns of at least 120 px within 560 px", async () => {
    await page.evaluate(() => window.harness.showSettings({ accent: "jay", surface: "shark" }));
    await page.getByRole("button", { name: "Appearance" }).click();
    const grid = await page.evaluate(() => {
      const g = document.querySelector(".swatch-grid")!;
      const dots = [...document.querySelectorAll(".swatch-dot")].map((d) => d.getBoundingClientRect().width);
      return { width: g.getBoundingClientRect().width, columns: getComputedStyle(g).gridTemplateColumns.split(" ").length, dots };
    });
    expect(grid.width).toBe(560);
    expect(grid.columns).toBe(4);
    expect(new Set(grid.dots)).toEqual(new Set([32]));
  });

  // Screenshots for docs/ are written only when asked for (ZENTU_SCREENSHOTS=1).
  it("renders for the documentation", async () => {
    const scratch = resolve(repoRoot, "node_modules/.cache/zentu-shots");
    const docs = process.env.ZENTU_SCREENSHOTS ? resolve(repoRoot, "docs") : scratch;
    mkdirSync(scratch, { recursive: true });
    mkdirSync(docs, { recursive: true });
    await page.evaluate(() => {
      localStorage.setItem("zentu.confirm.skip", '{"media":true,"key":true}');
      window.harness.showSettings();
    });
    await page.waitForSelector(".settings-overlay");
    // Park the pointer where nothing reacts to it, so no hover state is captured.
    const still = () => page.mouse.move(700, 900);
    await still();
    await page.screenshot({ path: resolve(docs, "settings.png") });
    await page.getByRole("button", { name: "Appearance" }).click();
    await still();
    await page.screenshot({ path: resolve(scratch, "settings-appearance.png") });
    await page.getByRole("button", { name: "Devices" }).click();
    await still();
    await page.screenshot({ path: resolve(scratch, "settings-devices.png") });
  });
});

// The whole edit view for the documentation, against the companion double's storage (on a free port; the
// link's own port is left alone) with a fake camera. Only run when screenshots are asked for.
describe.runIf(!!process.env.ZENTU_SCREENSHOTS)("edit view for the documentation", () => {
  it("renders a small deck at 1480x920", async () => {
    const { startCompanion } = (await import(resolve(repoRoot, "tests/companion/server.mjs"))) as {
      startCompanion(o: { port: number; dataDir: string }): Promise<{ url: string; mediaDir: string; deckFile: string; close(): Promise<void> }>;
    };
    const dataDir = mkdtempSync(join(tmpdir(), "zentu-shot-"));
    const companion = await startCompanion({ port: 0, dataDir });
    const stack = await startDevServer({ storageOrigin: companion.url });
    const camera = await launchChromium({ fakeVideo: testdata("video/gestures_sequence.mjpeg") });
    try {
      for (const name of ["thumbs-up.png", "two-palms.png"]) copyFileSync(testdata(`photos/${name}`), join(companion.mediaDir, name));
      const text = (t: string) => ({ type: "text", text: t, color: "#ffffff", fontSize: 48, position: "center", durationMs: 1500 });
      const keys = [
        { id: "k1", name: "Thumbs up", icon: "star", trigger: { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 }, actions: [{ type: "overlay", url: "/media/thumbs-up.png", position: "center", durationMs: 2000, widthFrac: 0.4 }], cooldownMs: 3000, slot: 0 },
        { id: "k2", name: "Peace out", icon: "sparkles", trigger: { kind: "gesture", gesture: "Victory", minConfidence: 0.6, holdFrames: 5 }, actions: [text("Peace ✌")], cooldownMs: 2000, slot: 1 },
        { id: "k3", name: "Big smile", icon: "heart", trigger: { kind: "face", expression: "smile", minScore: 0.5, holdFrames: 5 }, actions: [{ type: "effect", effect: "flash", color: "#ffffff", intensity: 0.6, durationMs: 600 }], cooldownMs: 2000, slot: 2 },
        { id: "k4", name: "Nod yes", trigger: { kind: "head", movement: "nod" }, actions: [{ type: "counter", counter: "Yes votes", op: "increment", showOnScreen: true }], cooldownMs: 1000, slot: 5 },
        { id: "k5", name: "Clip it", icon: "record", trigger: { kind: "hotkey", code: "Ctrl+KeyR" }, actions: [{ type: "replay" }], cooldownMs: 0, slot: 6 },
        { id: "k6", name: "Hydrate", icon: "droplet", trigger: { kind: "timer", mode: "interval", seconds: 600 }, actions: [text("Drink water")], cooldownMs: 0, slot: 7 },
        { id: "k7", name: "Loud!", icon: "flame", trigger: { kind: "audio", thresholdDb: -12 }, actions: [{ type: "effect", effect: "shake", intensity: 0.5, durationMs: 500 }], cooldownMs: 1500, slot: 8, enabled: false },
      ].map((k) => ({ enabled: true, page: 0, ...k }));
      writeFileSync(companion.deckFile, JSON.stringify(keys, null, 2));

      const app = await camera.context.newPage();
      await app.goto(stack.url + "/index.html");
      await app
        .waitForFunction(() => document.querySelectorAll(".deck-grid .deck-key:not(.empty)").length === 7, undefined, { timeout: 30_000 })
        .catch(async (error) => {
          const status = await app.locator("header").textContent();
          throw new Error(`the deck did not load (header: ${status}): ${error}`);
        });
      await app.waitForFunction(() => document.querySelector("header .status") === null, undefined, { timeout: 90_000 });
      await app.locator(".deck-key", { hasText: "Thumbs up" }).first().click();
      await app.mouse.move(700, 905);
      await app.waitForTimeout(1500);
      await app.screenshot({ path: resolve(repoRoot, "docs", "edit-view.png") });
    } finally {
      await camera.close();
      await stack.close();
      await companion.close();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
