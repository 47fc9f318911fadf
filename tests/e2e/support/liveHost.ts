// The host on the live view with the fake camera playing and a file as its microphone, as the recording
// tests start it, and the few things they read and do there.
import { spawn, type ChildProcess } from "node:child_process";
import { availableParallelism } from "node:os";
import type { Page } from "playwright-core";
import { testdata } from "./browser";
import { startHost, waitFor, type HostOptions, type RunningHost } from "./host";

/** A key that raises the on-screen counter "ticks" once a second, by a timer. */
export const everySecondKey = {
  id: "00000000-0000-4000-8000-000000000001",
  name: "Every second",
  enabled: true,
  trigger: { kind: "timer", mode: "interval", seconds: 1 },
  actions: [{ type: "counter", counter: "ticks", op: "increment", showOnScreen: true }],
  cooldownMs: 0,
  page: 0,
  slot: 0,
};

/** The header's status line. */
export const statusLine = (page: Page) => page.evaluate(() => document.querySelector(".app > header .status")?.textContent ?? "");

export interface LiveHostOptions {
  display: string;
  home: string;
  /** A sound file the engine loops as the microphone. */
  tone: string;
  env?: HostOptions["env"];
  /** How long start-up, the Preview button and the camera may each take, ms (longer on a loaded machine). */
  readyTimeoutMs?: number;
  previewTimeoutMs?: number;
  cameraTimeoutMs?: number;
}

/** Starts the host and opens the live view, returning once the camera has started. */
export async function startLiveHost(options: LiveHostOptions): Promise<RunningHost> {
  const host = await startHost({
    display: options.display,
    home: options.home,
    fakeVideo: testdata("video/camera_video.mjpeg"),
    flags: [`--use-file-for-fake-audio-capture=${options.tone}`],
    env: options.env,
    readyTimeoutMs: options.readyTimeoutMs ?? 120_000,
  });
  try {
    await host.page.getByRole("button", { name: "Preview" }).click({ timeout: options.previewTimeoutMs ?? 60_000 });
    await waitFor("the camera", async () => !(await statusLine(host.page)).startsWith("starting camera"), options.cameraTimeoutMs ?? 90_000);
  } catch (error) {
    await host.stop("SIGKILL");
    throw error;
  }
  return host;
}

/** Presses the live view's Record button and waits for the recording to run; returns when it did. */
export async function startRecording(page: Page, timeoutMs?: number): Promise<number> {
  await page.getByRole("button", { name: "Record", exact: true }).click();
  await waitFor("the recording to run", async () => page.getByRole("button", { name: "Stop and save" }).isVisible(), timeoutMs);
  return Date.now();
}

/** Busy loops on every core at the host's own priority, as a game beside the stream would run. */
export function loadMachine(): ChildProcess[] {
  return Array.from({ length: availableParallelism() }, () => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
}
