// The application root's start-up in Debian's Chromium, against the companion double and a fake camera:
// the status line's texts, a storage failure, a camera failure with its retry, the trigger log and the
// stored page count.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, testdata, type LaunchedBrowser } from "./support/browser";
import {
  clearCompanionData,
  eventually,
  openApp,
  seedDeck,
  startStack,
  storedDeck,
  waitForModel,
  GesturesReady,
  isStartUpText,
  type Stack,
} from "./support/appPage";

const fakeCamera = testdata("video/gestures_sequence.mjpeg");
const LoadFailed = "The deck could not be loaded from the local server — changes are not being saved; trying again every 10 s";

/** Records every text the header's status line shows, from the page's first script on ("" = hidden). */
const recordStatusTexts = `
  window.__statusTexts = [];
  const note = () => {
    const el = document.querySelector("header .status");
    const text = el ? el.textContent : "";
    const seen = window.__statusTexts;
    if (seen.length === 0 ? text !== "" : seen[seen.length - 1] !== text) seen.push(text);
  };
  new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });
`;

const statusTexts = (page: Page) => page.evaluate(() => (window as unknown as { __statusTexts: string[] }).__statusTexts);

/** True once the stage canvas shows something other than black (the camera's pictures). */
const stageShowsCamera = (page: Page) =>
  page.evaluate(() => {
    const canvas = document.querySelector("section.stage canvas") as HTMLCanvasElement | null;
    if (!canvas) return false;
    const probe = document.createElement("canvas");
    probe.width = 64;
    probe.height = 36;
    const ctx = probe.getContext("2d")!;
    ctx.drawImage(canvas, 0, 0, 64, 36);
    const px = ctx.getImageData(0, 0, 64, 36).data;
    let bright = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 60) bright++;
    return bright > 100;
  });

const key = (id: string, name: string, slot: number, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  enabled: true,
  trigger: { kind: "hotkey", code: "F9" },
  actions: [{ type: "text", text: name, color: "#ffffff", fontSize: 48, position: "center", durationMs: 1000 }],
  cooldownMs: 0,
  page: 0,
  slot,
  ...extra,
});

describe("application start-up with the companion double and a fake camera", { timeout: 240_000 }, () => {
  let stack: Stack;
  let browser: LaunchedBrowser;
  let page: Page | null = null;

  beforeAll(async () => {
    stack = await startStack();
    browser = await launchChromium({ fakeVideo: fakeCamera });
    await browser.context.addInitScript(recordStatusTexts);
  });
  afterAll(async () => {
    await browser?.close();
    await stack?.close();
  });
  beforeEach(async () => {
    await page?.close();
    page = null;
    clearCompanionData(stack.companion!);
  });

  it("shows the status texts in order, loads the deck, and starts the camera, stage, link and model", async () => {
    seedDeck(stack.companion!, [key("a", "Alpha", 0), key("b", "Beta", 3)]);
    page = await openApp(browser.context, stack.server.url, { clearStorage: true });
    await waitForModel(page);
    // The camera, then the model's steps (their seconds counting on), then once the news that gestures
    // are ready, which clears by itself.
    const texts = await eventually(() => statusTexts(page!), (t) => t.at(-1) === "", 30_000);
    const shown = texts.filter((t) => t !== "");
    expect(shown[0]).toBe("starting camera…");
    // "loading gesture model…" itself may give way to the first step within one drawing.
    expect(shown.slice(1, -1).every((t) => /^loading gesture model…( [12]\/2 [a-z ]+)?( · \d+ s)?$/.test(t))).toBe(true);
    expect(shown.some((t) => t.startsWith("loading gesture model… 2/2"))).toBe(true);
    expect(shown.at(-1)).toBe(GesturesReady);
    await expect(page.locator(".deck-grid .deck-key-label").allTextContents()).resolves.toEqual(["Alpha", "Beta"]);
    await eventually(() => stageShowsCamera(page!), Boolean);
    await expect(page.locator(".capture-error").count()).resolves.toBe(0);
    // The companion link dialled the double.
    await eventually(() => (stack.companion!.socket as unknown as { state: { pageConnections: number } }).state.pageConnections, (n) => n > 0);
    // Every key had a place, so nothing was saved at start-up.
    expect(stack.companion!.requests.filter((r) => r.method === "PUT")).toEqual([]);
  });

  it("reports unreachable storage and still starts the camera, stage and model", async () => {
    page = await browser.context.newPage();
    // The storage paths fail as when the companion server cannot be reached.
    await page.route("**/api/**", (route) => route.abort("connectionrefused"));
    await page.goto(stack.server.url + "/index.html");
    const texts = await eventually(
      () => statusTexts(page!),
      (t) => t.some((text) => text.startsWith("loading gesture model…")) && !isStartUpText(t.at(-1)) && t.at(-1) !== GesturesReady,
      60_000,
    );
    expect(texts).toContain(LoadFailed);
    expect(texts).toContain("starting camera…");
    // The failure stays readable once the camera and the model have started.
    expect(texts.at(-1)).toBe(LoadFailed);
    await eventually(() => stageShowsCamera(page!), Boolean);
    await expect(page.locator(".capture-error").count()).resolves.toBe(0);
    await expect(page.locator(".deck-grid .deck-key:not(.empty)").count()).resolves.toBe(0);
    await eventually(() => (stack.companion!.socket as unknown as { state: { pageConnections: number } }).state.pageConnections, (n) => n > 0);
  });

  it("keeps the newest five log rows and fires by hand while automatic triggers are off", async () => {
    const names = ["One", "Two", "Three", "Four", "Five", "Six"];
    seedDeck(
      stack.companion!,
      names.map((n, i) => key(`k${i}`, n, i, { cooldownMs: 5000, trigger: { kind: "hotkey", code: i === 0 ? "F9" : `F${i + 1}` } })),
    );
    page = await openApp(browser.context, stack.server.url, { clearStorage: true });
    await eventually(() => page!.locator(".deck-grid .deck-key-label").count(), (n) => n === 6);
    await page.getByRole("button", { name: "Gestures: on" }).click();
    await page.getByRole("button", { name: "Gestures: off" }).waitFor();
    // A shortcut is an automatic trigger: nothing fires while disarmed.
    await page.locator("body").click({ position: { x: 5, y: 300 } });
    await page.keyboard.press("F9");
    await page.getByRole("button", { name: "Preview" }).click();
    const rail = page.locator(".deck-rail .deck-key.mini");
    await expect(rail.count()).resolves.toBe(6);
    await expect(page.getByRole("button", { name: "Hide log" }).isVisible()).resolves.toBe(true);
    await expect(page.locator(".trigger-log-row").count()).resolves.toBe(0);
    const before = stack.companion!.socket!.state.actions.length;
    for (let i = 0; i < 6; i++) {
      await rail.nth(i).click();
      await expect(rail.nth(i).getAttribute("class")).resolves.toContain("fired");
    }
    const rows = page.locator(".trigger-log-row");
    await eventually(() => rows.count(), (n) => n === 5);
    const text = await rows.allTextContents();
    expect(text.map((t) => t.split(" ").at(-1))).toEqual(["Six", "Five", "Four", "Three", "Two"]);
    // Each fire ran its text action, mirrored to the double.
    await eventually(() => stack.companion!.socket!.state.actions.length - before, (n) => n === 6);
    // A manual fire starts no cooldown, although each key has one of 5 s.
    await page.waitForTimeout(900);
    await expect(page.locator(".deck-rail .deck-key.cooling").count()).resolves.toBe(0);
  });

  it.each([
    ["0", 1],
    ["-3", 1],
    ["abc", 1],
    ["2", 2],
  ])("opens with the right page count when %s is stored", async (stored, pages) => {
    page = await openApp(browser.context, stack.server.url, { clearStorage: true });
    await page.evaluate((v) => localStorage.setItem("zentu.deck.pages", v), stored);
    await page.reload();
    await expect(page.locator(".page-label").textContent()).resolves.toBe(`Page 1 / ${pages}`);
    const remove = page.getByRole("button", { name: "Delete page" });
    await expect(remove.isDisabled()).resolves.toBe(pages === 1);
    if (pages === 1) await expect(remove.getAttribute("title")).resolves.toBe("The last page cannot be deleted");
  });

  it("raises the page count to hold loaded keys without storing it", async () => {
    seedDeck(stack.companion!, [key("far", "Far", 2, { page: 3 })]);
    page = await openApp(browser.context, stack.server.url, { clearStorage: true });
    await page.evaluate(() => localStorage.setItem("zentu.deck.pages", "1"));
    await page.reload();
    await eventually(() => page!.locator(".page-label").textContent(), (t) => t === "Page 1 / 4");
    await expect(page.evaluate(() => localStorage.getItem("zentu.deck.pages"))).resolves.toBe("1");
    expect(storedDeck(stack.companion!)?.[0].page).toBe(3);
  });
});

describe("application start-up when the camera is refused", { timeout: 240_000 }, () => {
  let stack: Stack;
  let browser: LaunchedBrowser;
  afterAll(async () => {
    await browser?.close();
    await stack?.close();
  });

  it("shows the capture-error panel in both views and recovers by \"Retry camera\"", async () => {
    stack = await startStack();
    // Fake devices exist but nobody answers the permission prompt, so the camera is refused until granted.
    browser = await launchChromium({
      args: ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${fakeCamera}`],
    });
    const page = await openApp(browser.context, stack.server.url, { clearStorage: true });
    const panel = page.locator("section.stage .capture-error");
    await panel.waitFor({ timeout: 30_000 });
    // The edit view's small stage shows the title and the button only.
    const title = await panel.locator("h3").textContent();
    expect(title).toBeTruthy();
    await expect(panel.locator("p").count()).resolves.toBe(0);
    await page.getByRole("button", { name: "Preview" }).click();
    await expect(panel.locator("p").textContent()).resolves.toBeTruthy();
    // The rest still starts: the gesture model loads although there are no pictures.
    await eventually(() => page.locator("header .status").count(), (n) => n === 0, 60_000);
    await browser.context.grantPermissions(["camera", "microphone"], { origin: stack.server.url });
    await panel.getByRole("button", { name: "Retry camera" }).click();
    await panel.waitFor({ state: "detached", timeout: 15_000 });
    await eventually(() => stageShowsCamera(page), Boolean);
  });
});
