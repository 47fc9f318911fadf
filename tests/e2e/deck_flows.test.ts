// Building and playing a deck in Debian's Chromium as a user does: the whole page against the companion
// double, a fake camera, real clicks, key presses, drags and file choices; the deck the double stores
// is the proof of every change.
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, testdata, type LaunchedBrowser } from "./support/browser";
import {
  clearCompanionData,
  dragOnto,
  emptySlot,
  eventually,
  gridNames,
  openApp,
  seedDeck,
  slot,
  startStack,
  storedDeck,
  waitForModel,
  type Stack,
  type StoredKey,
} from "./support/appPage";

// The pictures in docs/ come from the host window (scripts/screenshots.sh); the browser's go beside the test run.
const docsDir = join(tmpdir(), "zentu-deck-flows-pictures");

/** A short silent WAV, enough for the media library and a sound action. */
function silentWav(): Buffer {
  const samples = 800;
  const data = Buffer.alloc(samples * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVE", 8);
  head.write("fmt ", 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(8000, 24);
  head.writeUInt32LE(16000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const key = (id: string, name: string, page: number, slotNo: number, extra: Partial<StoredKey> = {}) => ({
  id,
  name,
  enabled: true,
  trigger: { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 },
  actions: [{ type: "text", text: name, color: "#ffffff", fontSize: 48, position: "center", durationMs: 1000 }],
  cooldownMs: 2000,
  page,
  slot: slotNo,
  ...extra,
});

const byId = (list: StoredKey[] | null, id: string) => list?.find((k) => k.id === id);

describe("building and playing a deck in the browser", { timeout: 300_000 }, () => {
  let stack: Stack;
  let browser: LaunchedBrowser;
  let page: Page | null = null;
  const companion = () => stack.companion!;
  const deck = () => storedDeck(companion());

  beforeAll(async () => {
    stack = await startStack();
    browser = await launchChromium({ fakeVideo: testdata("video/gestures_sequence.mjpeg") });
  });
  afterAll(async () => {
    await page?.close();
    await browser?.close();
    await stack?.close();
  });
  beforeEach(async () => {
    await page?.close();
    page = null;
    clearCompanionData(companion());
  });

  /** Opens the app on a fresh local storage, with the given deck and media in the double. */
  async function open(keys: unknown[] | null, media: Record<string, Buffer | string> = {}): Promise<Page> {
    if (keys) seedDeck(companion(), keys);
    for (const [name, content] of Object.entries(media)) {
      if (typeof content === "string") copyFileSync(content, join(companion().mediaDir, name));
      else writeFileSync(join(companion().mediaDir, name), content);
    }
    // The replay buffer is switched off (a user setting) so that its encoder leaves the page's thread free.
    const p = await openApp(browser.context, stack.server.url, { prefs: { "zentu.replayEnabled": "0" } });
    // The load is done once every seeded key is on the screen.
    const expected = (keys ?? []).filter((k) => (k as { page?: number }).page === 0).length;
    await eventually(() => p.locator(".deck-grid .deck-key:not(.empty)").count(), (n) => n === expected, 60_000);
    return p;
  }

  it("creates a key from an empty slot, edits it in the editor and shows it in the inspector", async () => {
    page = await open([], { "logo.png": testdata("photos/thumbs-up.png"), "boom.wav": silentWav() });
    await emptySlot(page, 1).click();
    const editor = page.locator(".key-editor[role=dialog]");
    await expect(editor.getAttribute("aria-label")).resolves.toBe("Edit key New key");
    await editor.waitFor();
    // A new key exists only in the editor until it is saved.
    expect(companion().requests.filter((r) => r.method === "PUT")).toEqual([]);

    await editor.getByLabel("Label").fill("Hype");
    await expect(editor.locator(".key-editor-head").textContent()).resolves.toContain("Edit key · Hype");
    // Gesture → key press, then capture Shift+H (Shift alone keeps capturing).
    await editor.getByLabel("Trigger kind").selectOption("hotkey");
    // The button sits inside the field's label, so it is found by its text.
    const capture = editor.locator(".editor-card-fields button");
    await expect(capture.textContent()).resolves.toBe("F8");
    await capture.click();
    await eventually(() => capture.textContent(), (t) => t === "Press a key or combo…");
    await page.keyboard.down("Shift");
    await page.waitForTimeout(200);
    await expect(capture.textContent()).resolves.toBe("Press a key or combo…");
    await page.keyboard.press("KeyH");
    await page.keyboard.up("Shift");
    await eventually(() => capture.textContent(), (t) => t === "Shift+H");
    // The capture swallowed the keys: the editor is still open.
    await expect(editor.isVisible()).resolves.toBe(true);

    // An overlay and a sound, each with its media, and a delay on the sound.
    const add = editor.getByLabel("Add action");
    await add.selectOption("overlay");
    await add.selectOption("sound");
    await expect(add.inputValue()).resolves.toBe("");
    const rows = editor.locator(".stack-row");
    await expect(rows.count()).resolves.toBe(2);
    await rows.nth(0).locator("select").first().selectOption({ label: "logo.png" });
    await rows.nth(0).locator("select").nth(1).selectOption("top-right");
    await rows.nth(1).locator("select").first().selectOption({ label: "boom.wav" });
    await rows.nth(1).getByTitle("delay after trigger (ms)").fill("500");
    // The overlay's media list offers pictures only, the sound's sounds only.
    await expect(rows.nth(0).locator("select").first().locator("option").allTextContents()).resolves.toEqual(["choose media…", "logo.png"]);
    await expect(rows.nth(1).locator("select").first().locator("option").allTextContents()).resolves.toEqual(["choose media…", "boom.wav"]);

    // Drag the sound's grip onto the overlay's row: the sound comes first.
    await dragOnto(page, rows.nth(1).getByTitle("Drag to reorder"), rows.nth(0));
    await expect(rows.nth(0).getByTitle("delay after trigger (ms)").inputValue()).resolves.toBe("500");
    await expect(rows.nth(1).getByTitle("delay after trigger (ms)").inputValue()).resolves.toBe("0");
    await rows.nth(1).getByTitle("delay after trigger (ms)").fill("250");
    await editor.getByLabel("Cooldown (ms)").fill("3000");
    await editor.getByRole("button", { name: "Icon star" }).click();
    await expect(editor.getByRole("button", { name: "Icon star" }).getAttribute("class")).resolves.toContain("on");

    await page.screenshot({ path: join(docsDir, "key-editor.png") });
    await editor.getByRole("button", { name: "Save key" }).click();
    await editor.waitFor({ state: "detached" });

    const saved = await eventually(deck, (list) => list !== null && list.length === 1);
    const hype = saved![0];
    expect(hype).toMatchObject({ name: "Hype", page: 0, slot: 1, cooldownMs: 3000, icon: "star", enabled: true });
    expect(hype.trigger).toEqual({ kind: "hotkey", code: "Shift+KeyH" });
    expect(hype.actions.map((a) => [a.type, a.delayMs ?? 0])).toEqual([
      ["sound", 500],
      ["overlay", 250],
    ]);
    expect(hype.actions[0].url).toBe("/media/boom.wav");
    expect(hype.actions[1]).toMatchObject({ url: "/media/logo.png", position: "top-right" });

    // The saved key is selected: its chips in the inspector.
    const inspector = page.locator("footer.inspector");
    await expect(inspector.locator(".inspector-name").textContent()).resolves.toBe("Hype");
    await expect(inspector.locator(".chip").first().textContent()).resolves.toContain("Hotkey · Shift+H");
    await expect(inspector.locator(".chip-toggle").allTextContents()).resolves.toEqual([
      "1. Sound · boom.wav · +500 ms",
      "2. Overlay · logo.png · +250 ms",
    ]);
    await expect(inspector.getByText("Cooldown · 3.0 s").count()).resolves.toBe(1);
    await expect(slot(page, 1).getAttribute("title")).resolves.toBe("Hype — Shift+H");

    // Switching an action off from the inspector saves at once.
    await inspector.locator(".chip-toggle").first().click();
    await eventually(deck, (list) => list?.[0].actions[0].disabled === true);

    // Reopening and cancelling leaves the stored key alone.
    await slot(page, 1).dblclick();
    const again = page.locator(".key-editor[role=dialog]");
    await expect(again.getAttribute("aria-label")).resolves.toBe("Edit key Hype");
    await again.getByLabel("Label").fill("Changed");
    await page.keyboard.press("Escape");
    await again.waitFor({ state: "detached" });
    await expect(gridNames(page)).resolves.toContain("Hype");
    expect(deck()![0].name).toBe("Hype");
  });

  it("drops actions, keys and triggers on the grid", async () => {
    page = await open([key("a", "Alpha", 0, 0), key("b", "Beta", 0, 2)]);
    const library = page.locator("aside.library");
    const item = (label: string) => library.locator(".library-item", { hasText: label });

    // An action onto an empty slot makes a key there; onto a key it is appended.
    await expect(dragOnto(page, item("Overlay"), emptySlot(page, 5))).resolves.toBe(true);
    const made = await eventually(deck, (list) => list?.length === 3);
    expect(made![2]).toMatchObject({ name: "Overlay", page: 0, slot: 5 });
    expect(made![2].actions.map((a) => a.type)).toEqual(["overlay"]);
    await expect(slot(page, 5).getAttribute("class")).resolves.toContain("selected");

    await dragOnto(page, item("Sound"), slot(page, 0));
    await eventually(deck, (list) => byId(list, "a")?.actions.map((a) => a.type).join() === "text,sound");
    await expect(slot(page, 0).getAttribute("class")).resolves.toContain("selected");

    // A key onto another key swaps them; onto an empty slot it moves.
    await dragOnto(page, slot(page, 0), slot(page, 2));
    await eventually(deck, (list) => byId(list, "a")?.slot === 2 && byId(list, "b")?.slot === 0);
    expect((await gridNames(page)).slice(0, 3)).toEqual(["Beta", "", "Alpha"]);
    await dragOnto(page, slot(page, 0), emptySlot(page, 7));
    await eventually(deck, (list) => byId(list, "b")?.slot === 7);
    expect((await gridNames(page))[0]).toBe("");
    expect((await gridNames(page))[7]).toBe("Beta");
    // The order of the stored list never changes.
    expect(deck()!.map((k) => k.id)).toEqual(["a", "b", made![2].id]);

    // A trigger onto a key replaces its trigger; an empty slot refuses it.
    await library.getByRole("tab", { name: "Triggers" }).click();
    await expect(dragOnto(page, item("Hotkey"), slot(page, 2))).resolves.toBe(true);
    await eventually(deck, (list) => byId(list, "a")?.trigger.kind === "hotkey");
    expect(byId(deck(), "a")!.trigger).toEqual({ kind: "hotkey", code: "F8" });
    await expect(slot(page, 2).locator(".deck-key-trigger").textContent()).resolves.toBe("F8");
    const puts = companion().requests.filter((r) => r.method === "PUT").length;
    await expect(dragOnto(page, item("Timer"), emptySlot(page, 9))).resolves.toBe(false);
    // The same kind again changes nothing and saves nothing.
    await dragOnto(page, item("Hotkey"), slot(page, 2));
    await page.waitForTimeout(300);
    expect(companion().requests.filter((r) => r.method === "PUT").length).toBe(puts);
    expect(deck()!.length).toBe(3);
  });

  it("deletes keys and pages, asking first unless told not to", async () => {
    page = await open([
      key("k1", "First", 0, 0),
      key("k2", "Second", 0, 1),
      key("p1", "On two", 1, 0),
      key("p2", "On three", 2, 4),
    ]);
    await expect(page.locator(".page-label").textContent()).resolves.toBe("Page 1 / 3");
    const inspector = page.locator("footer.inspector");
    const dialog = page.getByRole("alertdialog");

    // Cancel keeps the key; "Don't ask me again" deletes it and switches the question off.
    await slot(page, 0).click();
    await inspector.getByRole("button", { name: "Delete First" }).click();
    await expect(dialog.getAttribute("aria-label")).resolves.toBe("Delete this key?");
    await expect(dialog.locator("p").textContent()).resolves.toBe('"First" and its actions will be removed. This can\'t be undone.');
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(deck()!.length).toBe(4);
    await inspector.getByRole("button", { name: "Delete First" }).click();
    await dialog.getByLabel("Don't ask me again").check();
    await dialog.getByRole("button", { name: "Delete key" }).click();
    await eventually(deck, (list) => list?.length === 3 && !byId(list, "k1"));
    await expect(page.locator("footer.inspector-empty").count()).resolves.toBe(1);
    await slot(page, 1).click();
    await inspector.getByRole("button", { name: "Delete Second" }).click();
    await eventually(deck, (list) => list?.length === 2);
    await expect(dialog.count()).resolves.toBe(0);

    // Page 2 holds one key: asked, confirmed; the page after it shifts back.
    await page.getByRole("button", { name: "Next page" }).click();
    await page.getByRole("button", { name: "Delete page" }).click();
    await expect(dialog.getAttribute("aria-label")).resolves.toBe("Delete page 2?");
    await expect(dialog.locator("p").textContent()).resolves.toBe("This page has 1 key, which will be deleted with it. This can't be undone.");
    await dialog.getByRole("button", { name: "Delete page" }).click();
    await eventually(deck, (list) => list?.length === 1);
    expect(deck()![0]).toMatchObject({ id: "p2", page: 1, slot: 4 });
    await expect(page.locator(".page-label").textContent()).resolves.toBe("Page 2 / 2");
    await expect(gridNames(page).then((n) => n[4])).resolves.toBe("On three");
    await expect(page.evaluate(() => localStorage.getItem("zentu.deck.pages"))).resolves.toBe("2");

    // An empty page, with the question switched off for pages.
    await page.getByRole("button", { name: "Add page" }).click();
    await expect(page.locator(".page-label").textContent()).resolves.toBe("Page 3 / 3");
    await page.getByRole("button", { name: "Delete page" }).click();
    await expect(dialog.locator("p").textContent()).resolves.toBe("This page is empty. Pages after it will shift back by one.");
    await dialog.getByLabel("Don't ask me again").check();
    await dialog.getByRole("button", { name: "Delete page" }).click();
    await expect(page.locator(".page-label").textContent()).resolves.toBe("Page 2 / 2");
    await page.getByRole("button", { name: "Delete page" }).click();
    await expect(dialog.count()).resolves.toBe(0);
    await expect(page.locator(".page-label").textContent()).resolves.toBe("Page 1 / 1");
    await eventually(deck, (list) => list?.length === 0);
    await expect(page.evaluate(() => localStorage.getItem("zentu.confirm.skip")).then((v) => JSON.parse(v!))).resolves.toEqual({ key: true, page: true });
  });

  it("uploads a picture into Images and remembers a collapsed folder across a reload", async () => {
    page = await open([], { "boom.wav": silentWav() });
    const library = page.locator("aside.library");
    await library.getByRole("tab", { name: "Media" }).click();
    await library.locator(".media-folder-head", { hasText: "Images" }).waitFor();
    await expect(library.getByText("No images uploaded yet.").count()).resolves.toBe(1);
    await library.locator('input[type="file"]').setInputFiles(testdata("photos/thumbs-up.png"));
    const card = library.locator(".media-folder", { hasText: "Images" }).locator(".media-card");
    await card.waitFor();
    await expect(card.locator(".media-name").textContent()).resolves.toBe("thumbs-up.png");
    // The preview is the stored file, served back by the double.
    await eventually(() => card.locator("img").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), (w) => Number(w) > 0);
    expect(companion().requests.some((r) => r.method === "POST" && r.url === "/api/media?name=thumbs-up.png")).toBe(true);
    await expect(library.locator(".media-folder", { hasText: "Sound" }).locator("audio").count()).resolves.toBe(1);

    const soundHead = library.locator(".media-folder-head", { hasText: "Sound" });
    await soundHead.click();
    await expect(soundHead.getAttribute("aria-expanded")).resolves.toBe("false");
    await page.reload();
    await page.locator("aside.library").getByRole("tab", { name: "Media" }).click();
    const after = page.locator("aside.library .media-folder-head", { hasText: "Sound" });
    await after.waitFor();
    await expect(after.getAttribute("aria-expanded")).resolves.toBe("false");
    await expect(page.locator("aside.library .media-folder-head", { hasText: "Images" }).getAttribute("aria-expanded")).resolves.toBe("true");
    await expect(page.locator("aside.library audio").count()).resolves.toBe(0);
  });

  it("records a custom gesture from the camera, binds a key to it and fires it in the live view", async () => {
    page = await open([key("cheer", "Cheer", 0, 2, { cooldownMs: 4000, trigger: { kind: "hotkey", code: "F7" } })]);
    await waitForModel(page, 90_000);
    const captured = "Pose captured. Save it, or retake if it doesn't look right.";
    await page.locator("aside.library").getByRole("tab", { name: "Triggers" }).click();
    await page.getByRole("button", { name: "New gesture" }).click();
    const recorder = page.getByRole("dialog", { name: "New custom gesture" });
    await recorder.getByPlaceholder("e.g. Finger guns").fill("  Thumbs  ");
    await expect(recorder.getByRole("button", { name: "Capture pose (3s timer)" }).count()).resolves.toBe(1);
    // The camera file loops a thumbs-up (3 s), no hand (2 s), a fist and two palms (6 s), no hand (2 s).
    // The press goes in near the end of the long run of a hand in view, so that the 3 s countdown ends
    // inside the next thumbs-up; the run's length is measured first, since a loaded machine plays the
    // file slower. Watched inside the page: a round trip from here can take longer than the margin.
    // On a loaded machine the page's timers run late, so the sampling can land elsewhere or take fewer
    // than 8 samples ("No hand detected"); the user then simply captures again.
    let outcomeText = "";
    for (let attempt = 0; attempt < 4 && outcomeText !== captured; attempt++) {
      const runs = await page.evaluate(
        () =>
          new Promise<number[]>((resolve) => {
            const runs: number[] = [];
            const present = () => (document.querySelector(".gesture-stage")?.textContent ?? "").startsWith("Hand detected");
            let runStart: number | null = null;
            let longRun: number | null = null;
            const watch = setInterval(() => {
              const now = Date.now();
              const hand = present();
              if (hand && runStart === null) runStart = now;
              if (!hand && runStart !== null) {
                runs.push(now - runStart);
                if (now - runStart > 4500) longRun = now - runStart;
                runStart = null;
              }
              if (hand && runStart !== null && longRun !== null && now - runStart >= longRun - 300) {
                clearInterval(watch);
                const button = [...document.querySelectorAll<HTMLButtonElement>(".gesture-recorder button.primary")].find(
                  (b) => b.textContent === "Capture pose (3s timer)",
                );
                button?.click();
                resolve(runs);
              }
            }, 50);
          }),
      );
      const outcome = recorder.locator(".gesture-ok, .gesture-error");
      await outcome.waitFor({ timeout: 15_000 });
      outcomeText = (await outcome.textContent()) ?? "";
      if (outcomeText !== captured) console.log(`capture attempt ${attempt + 1}: ${outcomeText} (hand runs ${runs.join(", ")} ms)`);
    }
    if (outcomeText !== captured) {
      // Tell a busy page from a fault: how many 70 ms sampling steps fit into 1.5 s right now.
      const steps = await page.evaluate(
        () =>
          new Promise<number>((resolve) => {
            const start = performance.now();
            let n = 0;
            const step = () => {
              n++;
              if (performance.now() - start < 1500) setTimeout(step, 70);
              else resolve(n);
            };
            step();
          }),
      );
      expect(outcomeText, `no pose captured; the page ran ${steps} of the nominal 23 sampling steps in 1.5 s`).toBe(captured);
    }
    await expect(recorder.locator("canvas.gesture-canvas").count()).resolves.toBe(1);
    await recorder.getByRole("button", { name: "Save gesture" }).click();
    await recorder.waitFor({ state: "detached" });

    const gestureItem = page.locator("aside.library .library-item", { hasText: "Thumbs" });
    await gestureItem.waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zentu.customGestures") ?? "[]"));
    expect(stored).toHaveLength(1);
    expect(stored[0].name).toBe("Thumbs");
    expect(stored[0].samples).toHaveLength(1);
    expect(stored[0].samples[0]).toHaveLength(42);

    await expect(dragOnto(page, gestureItem, slot(page, 2))).resolves.toBe(true);
    await eventually(deck, (list) => list?.[0].trigger.kind === "gesture");
    expect(deck()![0].trigger).toEqual({ kind: "gesture", gesture: `custom:${stored[0].id}`, minConfidence: 0.6, holdFrames: 5 });
    await expect(slot(page, 2).getAttribute("title")).resolves.toBe("Cheer — Thumbs");

    // Live: a tap fires the rail key (flash and log row, no cooldown)...
    await page.getByRole("button", { name: "Preview" }).click();
    const railKey = page.locator(".deck-rail .deck-key.mini", { hasText: "Cheer" });
    await railKey.click();
    await expect(railKey.getAttribute("class")).resolves.toContain("fired");
    const rows = page.locator(".trigger-log-row");
    await eventually(() => rows.count(), (n) => n === 1);
    await expect(rows.first().textContent()).resolves.toMatch(/Cheer$/);
    await eventually(() => railKey.getAttribute("class"), (c) => !c!.includes("fired"), 3_000);
    // ...and the camera's next thumbs-up fires it by the recorded pose, which starts its cooldown.
    await eventually(() => rows.count(), (n) => n >= 2, 45_000);
    await railKey.locator(".deck-key-cooldown").waitFor({ timeout: 3_000 });
    await expect(railKey.locator(".deck-key-cooldown").textContent()).resolves.toMatch(/^[1-4]\.\ds$/);
    await expect(railKey.getAttribute("class")).resolves.toContain("cooling");
  });

  it("draws the views as documented at 1480 × 920", async () => {
    mkdirSync(docsDir, { recursive: true });
    page = await open(
      [
        key("s1", "Thumbs up", 0, 0),
        key("s2", "Airhorn", 0, 1, { trigger: { kind: "hotkey", code: "Ctrl+KeyA" }, icon: "music" }),
        key("s3", "Intro", 0, 2, { trigger: { kind: "timer", mode: "interval", seconds: 90 }, icon: "clock" }),
        key("s4", "Smile", 0, 6, { trigger: { kind: "face", expression: "smile", minScore: 0.5, holdFrames: 5 }, enabled: false }),
        key("s5", "Replay", 0, 8, { trigger: { kind: "head", movement: "nod" }, icon: "record" }),
      ],
      { "logo.png": testdata("photos/thumbs-up.png"), "palms.png": testdata("photos/two-palms.png"), "boom.wav": silentWav(), "notes.txt": Buffer.from("notes") },
    );
    await waitForModel(page, 90_000);
    const viewport = page.viewportSize();
    expect(viewport).toEqual({ width: 1480, height: 920 });
    // Above 1340 px the grid sits centred under the page navigation.
    const nav = await page.locator(".page-nav").boundingBox();
    const grid = await page.locator(".deck-grid").boundingBox();
    const centre = (b: { x: number; width: number }) => b.x + b.width / 2;
    expect(Math.abs(centre(nav!) - centre(grid!))).toBeLessThan(4);
    // The inspector spans the width under the main area.
    const footer = await page.locator("footer.inspector").boundingBox();
    expect(footer!.width).toBeGreaterThan(1470);

    await slot(page, 1).click();
    await page.screenshot({ path: join(docsDir, "edit-view.png") });
    const library = page.locator("aside.library");
    await page.screenshot({ path: join(docsDir, "library-actions.png") });
    await library.getByRole("tab", { name: "Triggers" }).click();
    await page.screenshot({ path: join(docsDir, "library-triggers.png") });
    await library.getByRole("tab", { name: "Media" }).click();
    await library.locator(".media-card").first().waitFor();
    await eventually(
      () => library.locator("img").evaluateAll((imgs) => imgs.every((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)),
      Boolean,
    );
    await page.screenshot({ path: join(docsDir, "library-media.png") });

    // The live view: the large stage, the strip, the rail two keys to a row, a log row.
    await page.getByRole("button", { name: "Preview" }).click();
    const rail = page.locator(".deck-rail .deck-key.mini");
    await expect(rail.count()).resolves.toBe(5);
    const boxes = await rail.evaluateAll((keys) => keys.map((k) => k.getBoundingClientRect().top));
    expect(boxes[0]).toBe(boxes[1]);
    expect(boxes[2]).toBeGreaterThan(boxes[1]);
    await rail.nth(1).click();
    await page.locator(".trigger-log-row").first().waitFor();
    const stage = await page.locator("section.stage canvas").boundingBox();
    expect(stage!.width / stage!.height).toBeCloseTo(16 / 9, 1);
    await page.waitForTimeout(800);
    await page.screenshot({ path: join(docsDir, "live-view.png") });
  });
});
