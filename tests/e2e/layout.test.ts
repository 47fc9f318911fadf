// The screens a user lives in, measured in the real host window at its default and its smallest size:
// the parts that must stay readable never overlap, the trigger log stays inside the stage, and nothing
// needs sideways scrolling.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { ChildProcess } from "node:child_process";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeCamera, prepareHome } from "../../scripts/screenshots-deck.mjs";
import { sizeWindow } from "../../scripts/screenshots.mjs";
import { ensureXvfb, hostExe, sleep, startHost, waitFor, xrun, type RunningHost } from "./support/host";

const DISPLAY = process.env.ZENTU_LAYOUT_DISPLAY ?? ":77";
const haveHost = existsSync(hostExe("zentu"));
if (!haveHost) console.warn(`layout checks skipped: build ${hostExe("zentu")} first`);

const LongStatus = "local server unreachable — presets will not persist; gesture model failed to load: network error while fetching the model";

interface Check {
  /** Elements whose listed parts must not overlap one another. */
  apart?: { root: string; parts: string[] }[];
  /** Elements that must lie wholly inside another (`outer` is looked up from the document); `across`
   * checks only the left and right edges, for frames that scroll up and down. */
  inside?: { inner: string; outer: string; across?: boolean }[];
  /** Elements that must not scroll sideways. */
  noSideways?: string[];
  /** Selects whose chosen text must be shown whole. */
  wholeChoice?: string;
}

interface Case {
  name: string;
  prepare(page: Page, host: RunningHost, size: { width: number; height: number }): Promise<void>;
  check: Check;
}

async function showView(page: Page, view: "edit" | "live") {
  const want = view === "live" ? "main.live" : "main.edit";
  if ((await page.locator(want).count()) === 0) await page.locator(".mode-toggle").click();
  await page.waitForSelector(want);
}

/** Fires the hotkey key as the system-wide shortcut does, so that its cooldown runs. */
async function fireAirhorn(page: Page) {
  await xrun(DISPLAY, "xdotool", ["key", "ctrl+alt+shift+F12"]);
  await page.waitForSelector('.deck-key.cooling[title^="Airhorn"]', { timeout: 5000 });
}

const Cases: Case[] = [
  {
    name: "header texts, with a long status line",
    async prepare(page, host, { width, height }) {
      await showView(page, "edit");
      // Inside the host the camera starts and the status line empties; a line as long as the faults that
      // reach it is put in its place.
      await page.evaluate((text) => {
        const header = document.querySelector(".app > header")!;
        let status = header.querySelector(".status");
        if (!status) {
          status = document.createElement("span");
          status.className = "status";
          header.insertBefore(status, header.querySelector(".page-nav")!.nextSibling);
        }
        status.textContent = text;
      }, LongStatus);
      // The header measures again when its size changes.
      await sizeWindow(host, width + 20, height);
      await sizeWindow(host, width, height);
    },
    check: {
      apart: [{ root: ".app > header", parts: [".mode-toggle", ".page-nav", ".status", ".hud"] }],
      inside: [{ inner: ".app > header .status", outer: ".app > header" }],
      noSideways: [".app > header"],
    },
  },
  {
    name: "deck keys and the deck area",
    async prepare(page) {
      await showView(page, "edit");
      await fireAirhorn(page);
    },
    check: {
      apart: [{ root: ".deck-grid .deck-key:not(.empty)", parts: [":scope > svg", ".deck-key-label", ".deck-key-trigger", ".deck-key-cooldown"] }],
      inside: [{ inner: ".deck-grid", outer: ".deck-area" }],
      noSideways: [".deck-area", ".app > main", "html"],
    },
  },
  {
    name: "media cards",
    async prepare(page) {
      await showView(page, "edit");
      await page.locator('.library-tabs button[title="Media"]').click();
      await page.waitForSelector(".media-sound");
    },
    check: {
      apart: [{ root: ".media-card", parts: [".media-thumb", ".media-name", ".media-delete"] }, { root: ".media-sound", parts: [".media-play", ".media-duration"] }],
      inside: [{ inner: ".media-name", outer: ".library", across: true }],
      noSideways: [".library"],
    },
  },
  {
    name: "the key editor's fields and choices",
    async prepare(page) {
      await showView(page, "edit");
      if ((await page.locator(".key-editor").count()) === 0) await page.locator('.deck-key[title^="Intro banner"]').dblclick();
      await page.waitForSelector(".key-editor .slider-field");
    },
    check: {
      apart: [{ root: ".slider-field", parts: [":scope > span:first-child", "input", ".unit"] }],
      inside: [{ inner: ".key-editor select", outer: ".key-editor" }],
      noSideways: [".key-editor", ".key-editor-body"],
      wholeChoice: ".key-editor select",
    },
  },
  {
    name: "mini keys, the trigger log and the live view",
    async prepare(page) {
      if ((await page.locator(".key-editor").count()) > 0) await page.locator('.key-editor [aria-label="Close editor"]').click();
      await showView(page, "live");
      for (const name of ["Nod count", "Victory combo", "Replay"]) await page.locator(`.deck-rail .deck-key[title^="${name}"]`).click();
      await page.waitForSelector(".trigger-log-row");
      await fireAirhorn(page);
    },
    check: {
      apart: [
        { root: ".deck-key.mini", parts: [":scope > svg", ".deck-key-label", ".deck-key-trigger", ".deck-key-cooldown"] },
        { root: ".stage", parts: [".trigger-log", ".log-toggle"] },
      ],
      inside: [
        { inner: ".trigger-log", outer: ".stage canvas" },
        { inner: ".log-toggle", outer: ".stage canvas" },
      ],
      noSideways: [".app > main", ".deck-rail", ".live-controls", "html"],
    },
  },
];

interface Box {
  what: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** What breaks the check: overlapping parts, parts outside their frame, sideways scrolling. */
function faults(page: Page, check: Check): Promise<string[]> {
  return page.evaluate((c) => {
    const found: string[] = [];
    const box = (el: Element, what: string): Box | null => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") return null;
      return { what, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const text = (b: Box) => `${b.what} [${Math.round(b.left)},${Math.round(b.top)} – ${Math.round(b.right)},${Math.round(b.bottom)}]`;
    for (const { root, parts } of c.apart ?? []) {
      const roots = Array.from(document.querySelectorAll(root));
      if (roots.length === 0) found.push(`nothing matches ${root}`);
      roots.forEach((el, index) => {
        const boxes = parts.flatMap((part) => {
          const child = el.querySelector(part);
          const b = child && box(child, `${root}#${index} ${part}`);
          return b ? [b] : [];
        });
        for (let i = 0; i < boxes.length; i++)
          for (let j = i + 1; j < boxes.length; j++) {
            const a = boxes[i];
            const b = boxes[j];
            const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
            const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
            if (w > 0.5 && h > 0.5) found.push(`${text(a)} overlaps ${text(b)}`);
          }
      });
    }
    for (const { inner, outer, across } of c.inside ?? []) {
      const frame = document.querySelector(outer);
      const frameBox = frame && box(frame, outer);
      const inners = Array.from(document.querySelectorAll(inner));
      if (!frameBox || inners.length === 0) found.push(`missing ${frameBox ? inner : outer}`);
      for (const el of inners) {
        const b = box(el, inner);
        const outX = (b: Box, f: Box) => b.left < f.left - 0.5 || b.right > f.right + 0.5;
        const outY = (b: Box, f: Box) => b.top < f.top - 0.5 || b.bottom > f.bottom + 0.5;
        if (frameBox && b && (outX(b, frameBox) || (!across && outY(b, frameBox))))
          found.push(`${text(b)} is not inside ${text(frameBox)}`);
      }
    }
    for (const selector of c.noSideways ?? []) {
      const el = document.querySelector(selector);
      if (!el) found.push(`missing ${selector}`);
      else if (el.scrollWidth > el.clientWidth + 1) found.push(`${selector} scrolls sideways: ${el.scrollWidth} > ${el.clientWidth}`);
    }
    if (c.wholeChoice) {
      const measure = document.createElement("canvas").getContext("2d")!;
      for (const select of Array.from(document.querySelectorAll<HTMLSelectElement>(c.wholeChoice))) {
        const style = getComputedStyle(select);
        measure.font = style.font;
        const chosen = select.selectedOptions[0]?.textContent ?? "";
        // the text box is the select less its padding, border and the arrow (about 20 px)
        const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
        if (measure.measureText(chosen).width > room + 1) found.push(`the choice "${chosen}" is cut: ${Math.round(measure.measureText(chosen).width)} > ${Math.round(room)}`);
      }
    }
    return found;
  }, check);
}

describe.skipIf(!haveHost)("layout in the host window", () => {
  let xvfb: ChildProcess | null = null;
  let home = "";
  let host: RunningHost | null = null;

  beforeAll(async () => {
    xvfb = await ensureXvfb(DISPLAY);
    process.env.DISPLAY = DISPLAY;
    home = mkdtempSync(join(tmpdir(), "zentu-layout-"));
    prepareHome(home);
    host = await startHost({ display: DISPLAY, home, fakeVideo: fakeCamera });
    await waitFor("the deck", async () => (await host!.page.locator(".deck-grid .deck-key:not(.empty)").count()) > 0);
    // The camera's start empties the status line; the header case writes its own line after that.
    await waitFor("the camera", async () => (await host!.page.locator(".app > header .status").count()) === 0, 60_000).catch(() => undefined);
  }, 180_000);

  afterAll(async () => {
    if (host && host.child.exitCode !== null) console.warn(`the host ended early (${host.child.exitCode}):\n${host.log().slice(-4000)}`);
    await host?.close().catch(() => undefined);
    xvfb?.kill();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  for (const size of [
    { width: 1480, height: 920 },
    { width: 980, height: 640 },
  ]) {
    describe(`${size.width}x${size.height}`, () => {
      beforeAll(async () => {
        await sizeWindow(host!, size.width, size.height);
      }, 60_000);

      it.each(Cases)("$name", async ({ prepare, check }) => {
        const page = host!.page;
        await prepare(page, host!, size);
        await sleep(300);
        expect(await faults(page, check)).toEqual([]);
      });
    });
  }

  it("keeps the deck grid at its full size at 1480x920 and all 15 slots in order when scaled", async () => {
    const page = host!.page;
    await showView(page, "edit");
    const grid = async () =>
      page.evaluate(() => {
        const keys = Array.from(document.querySelectorAll(".deck-grid > *")).map((k) => k.getBoundingClientRect());
        return { count: keys.length, width: Math.round(keys[0].width), rowMajor: keys.every((k, i) => i % 5 === 0 || k.left > keys[i - 1].left) };
      });
    const resize = (width: number, height: number) =>
      sizeWindow(host!, width, height).catch((error: unknown) => {
        throw new Error(`${String(error)}\nhost output:\n${host!.log().slice(-3000)}`);
      });
    await resize(1480, 920);
    expect(await grid()).toEqual({ count: 15, width: 96, rowMajor: true });
    await resize(980, 640);
    const small = await grid();
    expect(small).toMatchObject({ count: 15, rowMajor: true });
    expect(small.width).toBeLessThan(96);
    expect(small.width).toBeGreaterThanOrEqual(60);
  });
});
