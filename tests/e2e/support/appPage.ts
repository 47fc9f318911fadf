// Shared steps for the tests that drive the whole page: the companion double with a data folder of its
// own, the dev server forwarding storage to it, opening the app, and reading what the double stored.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { BrowserContext, JSHandle, Locator, Page } from "playwright-core";
import { repoRoot } from "./browser";
import { startDevServer, type DevServer } from "./devServer";

export interface Companion {
  url: string;
  dataDir: string;
  mediaDir: string;
  deckFile: string;
  requests: { method: string; url: string; contentType: string | null; body: string | null }[];
  socket: { state: { actions: unknown[] } } | null;
  close(): Promise<void>;
}

export interface Stack {
  companion: Companion | null;
  server: DevServer;
  dataDir: string;
  close(): Promise<void>;
}

/** The port the page's companion link dials; only one test file may hold it at a time. */
export const CompanionPort = 5175;

/**
 * Starts the double on 5175 with a fresh data folder and a dev server forwarding /api and /media to it.
 * `storage: false` leaves the double off and forwards nothing, for the tests that need the storage to fail.
 */
export async function startStack(options: { storage?: boolean } = {}): Promise<Stack> {
  const dataDir = mkdtempSync(join(tmpdir(), "zentu-companion-"));
  let companion: Companion | null = null;
  if (options.storage !== false) {
    const modulePath = resolve(repoRoot, "tests/companion/server.mjs");
    const { startCompanion } = (await import(modulePath)) as {
      startCompanion(o: { port: number; dataDir: string; distDir: string }): Promise<Companion>;
    };
    // The port is shared with other browser tests; wait a while for a previous holder to let go of it.
    for (let tries = 0; ; tries++) {
      try {
        companion = await startCompanion({ port: CompanionPort, dataDir, distDir: resolve(repoRoot, "app/dist") });
        break;
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code !== "EADDRINUSE" || tries >= 60) throw error;
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  }
  const server = await startDevServer(companion ? { storageOrigin: companion.url } : {});
  return {
    companion,
    server,
    dataDir,
    async close() {
      await server.close().catch(() => undefined);
      await companion?.close().catch(() => undefined);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** Empties the double's deck and media folder (the folders themselves stay). */
export function clearCompanionData(companion: Companion): void {
  if (existsSync(companion.deckFile)) unlinkSync(companion.deckFile);
  for (const name of readdirSync(companion.mediaDir)) rmSync(join(companion.mediaDir, name), { force: true });
  companion.requests.length = 0;
}

/** The key list the double holds, or null when none was ever saved. */
export function storedDeck(companion: Companion): StoredKey[] | null {
  if (!existsSync(companion.deckFile)) return null;
  return JSON.parse(readFileSync(companion.deckFile, "utf8")) as StoredKey[];
}

/** Seeds the double's deck file before the page loads it. */
export function seedDeck(companion: Companion, keys: unknown[]): void {
  writeFileSync(companion.deckFile, JSON.stringify(keys, null, 2));
}

// Loose view of a stored key, enough for assertions.
export interface StoredKey {
  id: string;
  name: string;
  enabled: boolean;
  page?: number;
  slot?: number;
  icon?: string;
  cooldownMs: number;
  trigger: { kind: string; [field: string]: unknown };
  actions: { type: string; delayMs?: number; disabled?: boolean; [field: string]: unknown }[];
}

/** Polls until `read` gives a value that `accept` takes, or fails with the last value seen. */
export async function eventually<T>(read: () => T | Promise<T>, accept: (value: T) => boolean, timeoutMs = 10_000): Promise<T> {
  const until = Date.now() + timeoutMs;
  let last: T = await read();
  while (!accept(last)) {
    if (Date.now() > until) throw new Error(`condition not met within ${timeoutMs} ms; last value: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 100));
    last = await read();
  }
  return last;
}

/** Opens the whole app (the real root, as the shipped bootstrap mounts it) in a new tab. */
export async function openApp(
  context: BrowserContext,
  url: string,
  options: { clearStorage?: boolean; prefs?: Record<string, string> } = {},
): Promise<Page> {
  const page = await context.newPage();
  if (options.clearStorage || options.prefs) {
    // A blank page of the same origin first, so the app starts with exactly these preferences stored.
    await page.goto(url + "/harness.html", { timeout: 90_000 });
    await page.evaluate((prefs) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
    }, options.prefs ?? {});
  }
  await page.goto(url + "/index.html", { timeout: 90_000 });
  await page.locator("main").waitFor({ timeout: 90_000 });
  return page;
}

/** The news the status line gives once the gesture model runs. */
export const GesturesReady = "Gestures ready";

/** Waits until the start-up sequence has run through the gesture model (the line says so, or is gone). */
export async function waitForModel(page: Page, timeoutMs = 60_000): Promise<void> {
  await page.waitForFunction(
    (ready) => {
      const status = document.querySelector("header .status");
      return status === null || status.textContent === ready;
    },
    GesturesReady,
    { timeout: timeoutMs, polling: 100 },
  );
}

/** Whether a status text is one the start-up shows while the camera and the gesture model start. */
export const isStartUpText = (text: string | undefined) =>
  text === "starting camera…" || (text ?? "").startsWith("loading gesture model");

export const slot = (page: Page, n: number): Locator =>
  page.locator(".deck-grid > .deck-key").nth(n);

export const emptySlot = (page: Page, n: number): Locator =>
  page.getByRole("button", { name: `Empty slot ${n + 1} — click to add a key`, exact: true });

/**
 * Drags `source` onto `target` the way the browser does it for a user: dragstart on the source with a
 * shared DataTransfer, dragenter and dragover on the target, then drop and dragend.
 * Returns whether the target accepted the drag (its dragover default was cancelled).
 */
export async function dragOnto(page: Page, source: Locator, target: Locator): Promise<boolean> {
  const data: JSHandle<DataTransfer> = await page.evaluateHandle(() => new DataTransfer());
  await source.dispatchEvent("dragstart", { dataTransfer: data });
  await target.dispatchEvent("dragenter", { dataTransfer: data });
  const accepted = await target.evaluate((el, dt) => {
    const event = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt });
    el.dispatchEvent(event);
    return event.defaultPrevented;
  }, data);
  if (accepted) await target.dispatchEvent("drop", { dataTransfer: data });
  else await target.dispatchEvent("dragleave", { dataTransfer: data });
  await source.dispatchEvent("dragend", { dataTransfer: data });
  await data.dispose();
  return accepted;
}

/** The names shown on the deck grid's fifteen slots, "" for an empty slot. */
export async function gridNames(page: Page): Promise<string[]> {
  return page.locator(".deck-grid > .deck-key").evaluateAll((keys) =>
    keys.map((k) => k.querySelector(".deck-key-label")?.textContent ?? ""),
  );
}
