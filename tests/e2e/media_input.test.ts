// Bad media through the whole page in Debian's Chromium, against the companion double: a 0-byte picture and
// sound, a ".png" and a ".mp3" that are text, a 200 MB video (sparse, made in a temp folder), and names with
// spaces, %, #, ?, quotes, brackets, unicode and emoji. Each is uploaded through the library, listed, used by
// an overlay or sound action, fired, and deleted through the library. The page never fails; a failed load
// is logged as "[zentu] action failed" with its action, and the key's other actions go on.
//
// The page dials the companion at 127.0.0.1:5175; an init script points that socket at this file's double
// on a free port, so the test never talks to another test file's double.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ConsoleMessage, Page } from "playwright-core";
import { launchChromium, repoRoot, testdata, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";
import { CompanionPort, eventually, seedDeck, type Companion } from "./support/appPage";

type Double = Omit<Companion, "socket"> & {
  port: number;
  socket: { state: { actions: { type: string; text?: string; url?: string }[] } };
};

const enc = encodeURIComponent;
const mediaUrl = (name: string) => "/media/" + enc(name);

/** A short mono 8-bit WAV tone: a sound every browser decodes. */
function wavTone(): Buffer {
  const rate = 8000;
  const samples = Buffer.alloc(rate / 4);
  for (let i = 0; i < samples.length; i++) samples[i] = 128 + Math.round(60 * Math.sin((2 * Math.PI * 660 * i) / rate));
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write("data", 36);
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

interface Medium {
  name: string;
  kind: "overlay" | "sound";
  /** A load of this file must fail (and be logged). */
  bad: boolean;
  make(path: string): void;
}
const picture = (path: string) => copyFileSync(testdata("photos/thumbs-up.png"), path);
const BigSize = 200 * 1024 * 1024;
const media: Medium[] = [
  { name: "my clip #1 100% (final)?.png", kind: "overlay", bad: false, make: picture },
  { name: "ünïcødé 日本語 🎉.png", kind: "overlay", bad: false, make: picture },
  { name: `it's "quoted" & more;=+,@.png`, kind: "overlay", bad: false, make: picture },
  { name: "100%25 already %2F encoded.png", kind: "overlay", bad: false, make: picture },
  { name: "empty.png", kind: "overlay", bad: true, make: (p) => writeFileSync(p, "") },
  { name: "liar.png", kind: "overlay", bad: true, make: (p) => writeFileSync(p, "this is not a picture, only text\n") },
  { name: "bell #2 ♪.wav", kind: "sound", bad: false, make: (p) => writeFileSync(p, wavTone()) },
  // Fired only once its file is gone (the library never fetches a sound by itself, a picture it previews).
  { name: "[brackets] {braces} ~tilde `tick` ^caret.wav", kind: "sound", bad: false, make: (p) => writeFileSync(p, wavTone()) },
  { name: "empty sound.wav", kind: "sound", bad: true, make: (p) => writeFileSync(p, "") },
  { name: "liar sound 🎵.mp3", kind: "sound", bad: true, make: (p) => writeFileSync(p, "ID3? no, just text\n") },
  {
    name: "big clip 200 MB #1.webm",
    kind: "overlay",
    bad: false,
    make: (p) => {
      // Two seconds of real VP8, then zeros up to 200 MB; the zeros take no disk space.
      execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=15", "-t", "2",
        "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "300k", p]);
      truncateSync(p, BigSize);
    },
  },
];
/** A name the double refuses (it takes a backslash for a path separator): the upload comes to nothing. */
const refused = "back\\slash.png";

const keyFor = (m: Medium, i: number) => ({
  id: `m${i}`,
  name: `Key ${i}`,
  enabled: true,
  trigger: { kind: "hotkey", code: `F${i + 1}` },
  actions: [
    m.kind === "overlay"
      ? { type: "overlay", url: mediaUrl(m.name), durationMs: 1500, position: "center", widthFrac: 0.4 }
      : { type: "sound", url: mediaUrl(m.name), volume: 0.2 },
    { type: "text", text: `after ${i}`, color: "#ffffff", fontSize: 40, position: "bottom-left", durationMs: 800 },
  ],
  cooldownMs: 0,
  page: 0,
  slot: i,
});

const redirectSocket = (port: number) => `(() => {
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(url, protocols) {
      super(String(url) === "ws://127.0.0.1:${CompanionPort}/ws" ? "ws://127.0.0.1:${port}/ws" : url, protocols);
    }
  };
})();`;

describe("media bad input through the page", () => {
  let folder: string;
  let dataDir: string;
  let companion: Double;
  let server: DevServer;
  let browser: LaunchedBrowser;
  let page: Page;
  const pageErrors: string[] = [];
  /** The action records of every "[zentu] action failed" line, in order. */
  const failed: { url?: string; type?: string }[] = [];
  /** Status of every answer for a /media/ path, by path as the page asked for it. */
  const served = new Map<string, number[]>();

  const mediaNames = () => page.locator(".media-name").evaluateAll((els) => els.map((e) => e.getAttribute("title") ?? ""));
  const mirroredTexts = () => companion.socket.state.actions.filter((a) => a.type === "text").map((a) => a.text);
  const rail = () => page.locator(".deck-rail .deck-key.mini");

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), "zentu-media-input-"));
    for (const m of media) m.make(join(folder, m.name));
    writeFileSync(join(folder, refused), "x");
    dataDir = mkdtempSync(join(tmpdir(), "zentu-media-companion-"));
    const { startCompanion } = (await import(resolve(repoRoot, "tests/companion/server.mjs"))) as {
      startCompanion(o: { port: number; dataDir: string; distDir: string }): Promise<Double>;
    };
    companion = await startCompanion({ port: 0, dataDir, distDir: resolve(repoRoot, "app/dist") });
    seedDeck(companion, media.map(keyFor));
    server = await startDevServer({ storageOrigin: companion.url });
    browser = await launchChromium({ fakeVideo: testdata("video/gestures_sequence.mjpeg") });
    await browser.context.addInitScript(redirectSocket(companion.port));
    page = await browser.context.newPage();
    // Under a loaded machine the page's first start (a cold dev server, the models) takes long.
    page.setDefaultTimeout(90_000);
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    page.on("console", (message: ConsoleMessage) => {
      if (message.type() !== "error" || !message.text().startsWith("[zentu] action failed")) return;
      const at = failed.length;
      failed.push({});
      void message.args()[1]?.jsonValue().then((action) => (failed[at] = action as { url?: string }), () => undefined);
    });
    page.on("response", (response) => {
      const path = new URL(response.url()).pathname;
      if (!path.startsWith("/media/")) return;
      served.set(path, [...(served.get(path) ?? []), response.status()]);
    });
    await page.goto(server.url + "/index.html", { timeout: 90_000 });
    await eventually(() => page.locator(".deck-grid .deck-key-label").count(), (n) => n === media.length, 30_000);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
    await companion?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it("uploads and lists every file under its own name; a refused name comes to nothing", async () => {
    await page.getByRole("tab", { name: "Media" }).click();
    const input = page.getByTestId("media-upload-input");
    for (const m of media) {
      const answered = page.waitForResponse((r) => r.request().method() === "POST" && r.url().includes("/api/media?name="), {
        timeout: 60_000,
      });
      await input.setInputFiles(join(folder, m.name));
      const response = await answered;
      // The name reached the server whole, as the one value of "name".
      expect(new URL(response.url()).searchParams.getAll("name")).toEqual([m.name]);
      await eventually(mediaNames, (names) => names.includes(m.name), 30_000);
    }
    const answered = page.waitForResponse((r) => r.url().includes("/api/media?name="));
    await input.setInputFiles(join(folder, refused));
    expect((await answered).status()).toBe(400);
    await page.waitForTimeout(500);

    const names = await mediaNames();
    expect([...names].sort()).toEqual(media.map((m) => m.name).sort());
    // Stored byte for byte under the same names.
    expect(readdirSync(companion.mediaDir).sort()).toEqual(media.map((m) => m.name).sort());
    for (const m of media) expect(statSync(join(companion.mediaDir, m.name)).size).toBe(statSync(join(folder, m.name)).size);
    expect(statSync(join(companion.mediaDir, "big clip 200 MB #1.webm")).size).toBe(BigSize);

    // The library's previews load the good files and not the bad ones.
    const thumbs = await page.locator("img.media-thumb").evaluateAll((imgs) =>
      Promise.all(
        (imgs as HTMLImageElement[]).map(async (img) => {
          await img.decode().catch(() => undefined);
          return [img.alt, img.naturalWidth > 0] as const;
        }),
      ),
    );
    for (const m of media.filter((m) => m.name.endsWith(".png"))) {
      expect(thumbs.find(([alt]) => alt === m.name)?.[1], m.name).toBe(!m.bad);
    }
    const clip = page.locator("video.media-thumb");
    await eventually(() => clip.evaluate((v: HTMLVideoElement) => v.videoWidth), (w) => w === 320, 30_000);
    expect(pageErrors).toEqual([]);
  }, 300_000);

  it("fires overlay and sound actions of every file: bad loads are logged, every other action goes on", async () => {
    await page.getByRole("button", { name: "Preview" }).click();
    await expect(rail().count()).resolves.toBe(media.length);
    // One sound stays unfired until its file is gone (next test).
    const firstRound = media.slice(0, -1).map((m, i) => ({ m, i })).filter(({ m }) => !m.name.startsWith("[brackets]"));
    for (const { i } of firstRound) await rail().nth(i).click();
    const big = media.length - 1;
    await rail().nth(big).click();

    // Every key's text action ran and was mirrored, whatever its medium did.
    const fired = [...firstRound.map(({ i }) => i), big];
    await eventually(mirroredTexts, (t) => fired.every((i) => t.includes(`after ${i}`)), 20_000);
    const badUrls = media.filter((m) => m.bad).map((m) => mediaUrl(m.name));
    await eventually(() => failed.length, (n) => n >= badUrls.length, 20_000);
    await page.waitForTimeout(2000);
    expect(failed.map((a) => a.url).sort()).toEqual([...badUrls].sort());
    // The media actions were mirrored with their addresses unchanged.
    const mirroredUrls = companion.socket.state.actions.filter((a) => a.type !== "text").map((a) => a.url);
    for (const i of fired) expect(mirroredUrls).toContain(mediaUrl(media[i].name));
    // Each good file was found under its encoded address (the clip in byte ranges).
    for (const i of fired.filter((i) => !media[i].bad)) {
      const statuses = served.get(mediaUrl(media[i].name)) ?? [];
      expect(statuses.some((s) => s === 200 || s === 206), media[i].name).toBe(true);
    }
    expect(pageErrors).toEqual([]);
  }, 180_000);

  it("deletes every file through the library; a key whose file is gone fails alone", async () => {
    await page.getByRole("button", { name: "Edit deck" }).click();
    await page.getByRole("tab", { name: "Media" }).click();
    for (const [i, m] of media.entries()) {
      const card = page.locator(".media-card").filter({ has: page.locator(`.media-name[title="${m.name.replace(/["\\]/g, "\\$&")}"]`) });
      await card.getByRole("button", { name: "Delete" }).click();
      if (i === 0) {
        // Asked once; the rest go at once, as the user chose.
        await page.getByRole("checkbox", { name: "Don't ask me again" }).check();
        await page.getByRole("button", { name: "Delete file" }).click();
      }
      await eventually(mediaNames, (names) => !names.includes(m.name), 15_000);
    }
    expect(await mediaNames()).toEqual([]);
    expect(readdirSync(companion.mediaDir)).toEqual([]);
    await page.locator(".empty-note").waitFor();

    // The sound was never fetched before its file went: its load fails now, the text beside it still shows.
    const failedBefore = failed.length;
    await page.getByRole("button", { name: "Preview" }).click();
    const last = media.findIndex((m) => m.name.startsWith("[brackets]"));
    await rail().nth(last).click();
    await eventually(mirroredTexts, (t) => t.includes(`after ${last}`));
    await eventually(() => failed.length, (n) => n === failedBefore + 1);
    await eventually(() => failed.at(-1)?.url, (url) => url === mediaUrl(media[last].name));
    expect(pageErrors).toEqual([]);
    expect(existsSync(join(companion.mediaDir, media[last].name))).toBe(false);
  }, 240_000);
});
