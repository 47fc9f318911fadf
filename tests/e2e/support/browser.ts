// Launches Debian's Chromium for browser tests. Never a downloaded browser.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext } from "playwright-core";

export const repoRoot = resolve(import.meta.dirname, "..", "..", "..");
export const testdata = (name: string) => resolve(repoRoot, "tests", "data", name);

const baseArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--autoplay-policy=no-user-gesture-required",
];

export interface LaunchOptions {
  /** MJPEG/Y4M file fed as the camera; omit for no fake camera. */
  fakeVideo?: string;
  /** Fake camera and microphone devices without a file (Chromium's test pattern). */
  fakeDevices?: boolean;
  args?: string[];
}

export interface LaunchedBrowser {
  context: BrowserContext;
  close(): Promise<void>;
}

/** A persistent context in a fresh profile folder, removed on close. */
export async function launchChromium(options: LaunchOptions = {}): Promise<LaunchedBrowser> {
  const profile = mkdtempSync(join(tmpdir(), "zentu-chromium-"));
  const args = [...baseArgs, ...(options.args ?? [])];
  if (options.fakeVideo || options.fakeDevices) {
    args.push("--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream");
  }
  if (options.fakeVideo) args.push(`--use-file-for-fake-video-capture=${options.fakeVideo}`);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZENTU_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args,
    viewport: { width: 1480, height: 920 },
  });
  return {
    context,
    async close() {
      await context.close().catch(() => undefined);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(options: LaunchOptions = {}): Promise<Browser> {
  const args = [...baseArgs, ...(options.args ?? [])];
  if (options.fakeVideo || options.fakeDevices) {
    args.push("--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream");
  }
  if (options.fakeVideo) args.push(`--use-file-for-fake-video-capture=${options.fakeVideo}`);
  return chromium.launch({ executablePath: process.env.ZENTU_CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
}
