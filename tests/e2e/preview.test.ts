// The live preview end to end in Debian's Chromium: the page publishes its real stage; consumer pages ask
// for it through the companion double, which relays only the signalling.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { PreviewBrowserArgs, startConsumer, startStagePage, type Rgb } from "../../bench/preview_latency.pages";
// @ts-expect-error plain JavaScript module without types
import { startCompanion } from "../companion/server.mjs";
import { launchBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";

interface Companion {
  port: number;
  socket: { actions: unknown[]; consumerIds(): string[]; pageCount: number; requestPreview(id: string): number };
  close(): Promise<void>;
}

// Colours far from each other and from black, so a compressed frame still tells them apart.
const Magenta: Rgb = [255, 0, 200];
const Green: Rgb = [0, 220, 60];
const Orange: Rgb = [255, 140, 0];
const Tolerance = 48;

describe("live preview", () => {
  let server: DevServer;
  let companion: Companion;
  let dataDir: string;
  let browser: Browser;
  let stage: Page;
  let wsUrl: string;

  const consumerPage = async (id: string) => {
    const page = await (await browser.newContext()).newPage();
    await startConsumer(page, server.url, wsUrl, id);
    return page;
  };
  const show = (rgb: Rgb, position = "center") =>
    stage.evaluate(([rgb, position]) => (window as any).stage.show(rgb, position), [rgb, position] as const);
  const seen = (page: Page, rgb: Rgb) =>
    page.evaluate(([rgb, tol]) => (window as any).consumer.waitForColour(rgb, tol, 20_000), [rgb, Tolerance] as const);
  const peerIds = () => stage.evaluate(() => [...(window as any).stage.publisher.peers.keys()] as string[]);

  beforeAll(async () => {
    dataDir = mkdtempSync(join(tmpdir(), "zentu-preview-"));
    companion = (await startCompanion({ port: 0, dataDir })) as Companion;
    wsUrl = `ws://127.0.0.1:${companion.port}/ws`;
    server = await startDevServer();
    browser = await launchBrowser({ args: PreviewBrowserArgs });
    stage = await (await browser.newContext()).newPage();
    await startStagePage(stage, server.url, wsUrl);
    await show(Magenta);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
    await companion?.close();
    rmSync(dataDir, { recursive: true, force: true });
  });

  it("a consumer receives the stage's pixels and the mix's audio track", async () => {
    const viewer = await consumerPage("viewer-1");
    await seen(viewer, Magenta);
    const frame = await viewer.evaluate(() => {
      const c = (window as any).consumer;
      return {
        size: [c.video.videoWidth, c.video.videoHeight],
        centre: c.pixel(0.5, 0.5),
        corner: c.pixel(0.03, 0.05),
        kinds: [...c.kinds].sort(),
      };
    });
    // The stage is black where the overlay is not.
    expect(frame.corner.every((v: number) => v < Tolerance)).toBe(true);
    expect(frame.centre.every((v: number, i: number) => Math.abs(v - Magenta[i]) <= Tolerance)).toBe(true);
    expect(frame.size[0] / frame.size[1]).toBeCloseTo(16 / 9, 1);
    expect(frame.kinds).toEqual(["audio", "video"]);
    const published = await stage.evaluate(() => {
      const s = (window as any).stage;
      return s.publisher.stream.getAudioTracks()[0] === s.mixer.mixTrack;
    });
    expect(published).toBe(true);
    await expect
      .poll(() => viewer.evaluate(() => (window as any).consumer.audioPackets()), { timeout: 10_000 })
      .toBeGreaterThan(0);
    await viewer.context().close();
    await expect.poll(peerIds, { timeout: 40_000 }).toEqual([]);
  });

  it("serves two consumers at once; one leaving leaves the other running", async () => {
    const one = await consumerPage("one");
    const two = await consumerPage("two");
    await Promise.all([seen(one, Magenta), seen(two, Magenta)]);
    expect((await peerIds()).sort()).toEqual(["one", "two"]);

    await two.evaluate(() => (window as any).consumer.leave());
    // The page drops the connection when it reports its end ("disconnected" at the latest).
    await expect.poll(peerIds, { timeout: 40_000 }).toEqual(["one"]);
    await show(Green);
    await seen(one, Green);
    await one.context().close();
    await two.context().close();
    await expect.poll(peerIds, { timeout: 40_000 }).toEqual([]);
  });

  it("a second request from a consumer replaces its connection; the first one's late end removes nothing", async () => {
    const viewer = await consumerPage("again");
    await seen(viewer, Green);
    await stage.evaluate(() => {
      (window as any).firstPeer = (window as any).stage.publisher.peers.get("again");
    });
    await viewer.evaluate(() => (window as any).consumer.ask());
    await expect.poll(() => viewer.evaluate(() => (window as any).consumer.offers)).toBe(2);
    const replaced = await stage.evaluate(() => {
      const w = window as any;
      const first = w.firstPeer as RTCPeerConnection;
      const second = w.stage.publisher.peers.get("again");
      // A report of the first connection's end that arrives after the replacement.
      first.dispatchEvent(new Event("connectionstatechange"));
      return {
        firstState: first.connectionState,
        different: second !== first,
        kept: w.stage.publisher.peers.get("again") === second,
      };
    });
    expect(replaced).toEqual({ firstState: "closed", different: true, kept: true });
    await show(Orange);
    await seen(viewer, Orange);
    expect(await peerIds()).toEqual(["again"]);
    await viewer.context().close();
  });
  it("a flood of requests that are never answered leaves the preview to a real consumer", async () => {
    const warnings: string[] = [];
    const onConsole = (m: { type(): string; text(): string }) => {
      if (m.type() === "warning" || m.type() === "error") warnings.push(m.text());
    };
    stage.on("console", onConsole);
    const flood = Array.from({ length: 600 }, (_, i) => "flood-" + i);
    for (const id of flood) companion.socket.requestPreview(id);
    // Every request reached the page: the last one holds a connection, and no more than a few are held.
    await expect.poll(peerIds, { timeout: 30_000 }).toContain("flood-599");
    expect((await peerIds()).length).toBeLessThanOrEqual(8);

    const viewer = await consumerPage("after-flood");
    await show(Magenta);
    await seen(viewer, Magenta);
    // The unanswered connections meet their deadline; the answered one stays.
    await expect.poll(peerIds, { timeout: 40_000 }).toEqual(["after-flood"]);
    await show(Green);
    await seen(viewer, Green);
    stage.off("console", onConsole);
    expect(warnings.filter((w) => w.includes("live preview"))).toEqual([]);
    await viewer.context().close();
  });
});
