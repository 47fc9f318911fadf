import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AnimatedImage } from "./animatedImage";
import { loadImage, MediaLoader, mediaCache, mediaExtension } from "./mediaLoader";

// jsdom fetches no pictures: a stand-in loads any address containing "ok" and fails every other one.
const created: string[] = [];
class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  private source = "";
  get src() {
    return this.source;
  }
  set src(v: string) {
    this.source = v;
    created.push(v);
    queueMicrotask(() => {
      if (v.includes("ok")) {
        this.naturalWidth = 10;
        this.onload?.();
      } else this.onerror?.();
    });
  }
}

let n = 0;
const fresh = (name: string) => `/media/${n++}-${name}`;

beforeEach(() => {
  vi.stubGlobal("Image", FakeImage);
  created.length = 0;
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.reject(new Error("refused")));
});
afterEach(() => vi.unstubAllGlobals());

describe("extension", () => {
  it.each([
    ["/media/a.PNG", "png"],
    ["/media/clip.MP4", "mp4"],
    ["zentu-asset://x/a.b/c.webm", "webm"],
    ["noext", "noext"],
    ["", ""],
    ["/media/a.gif?x", "gif?x"],
  ])("%s -> %s", (url, ext) => expect(mediaExtension(url)).toBe(ext));
});

describe("loadImage", () => {
  it("gives the loaded picture or fails naming the address", async () => {
    await expect(loadImage("/ok.png")).resolves.toBeInstanceOf(FakeImage);
    await expect(loadImage("/missing.png")).rejects.toThrow("failed to load image: /missing.png");
  });
});

describe("MediaLoader", () => {
  it.each(["clip.webm", "clip.MP4", "clip.mov"])("makes a new muted, looping, inline clip for %s every time", async (name) => {
    const url = fresh(name);
    const a = await MediaLoader(url);
    const b = await MediaLoader(url);
    expect(a.kind).toBe("video");
    if (a.kind !== "video" || b.kind !== "video") return;
    expect(a.el).not.toBe(b.el);
    expect(a.el.muted && a.el.loop && a.el.playsInline).toBe(true);
    expect(a.el.src).toContain(name);
    expect(mediaCache.has(url)).toBe(false);
  });

  it("shares one load between concurrent requests for a picture", async () => {
    const url = fresh("ok.png");
    const [a, b] = await Promise.all([MediaLoader(url), MediaLoader(url)]);
    expect(a).toBe(b);
    expect(a.kind).toBe("image");
    expect(created).toEqual([url]);
    expect(await MediaLoader(url)).toBe(a);
  });

  it("keeps a failure: later requests fail the same way without loading again", async () => {
    const url = fresh("gone.jpg");
    await expect(MediaLoader(url)).rejects.toThrow("failed to load image: " + url);
    await expect(MediaLoader(url)).rejects.toThrow("failed to load image: " + url);
    expect(created).toEqual([url]);
  });

  it("loads an empty address as a picture and keeps its failure", async () => {
    await expect(MediaLoader("")).rejects.toThrow(/^failed to load image: $/);
    await expect(MediaLoader("")).rejects.toThrow(/^failed to load image: $/);
    expect(created).toEqual([""]);
  });

  it.each([
    ["ok.gif", "image/gif"],
    ["ok.WEBP", "image/webp"],
  ])("decodes %s as an animated picture shared by every request", async (name, type) => {
    const player = { frames: [], totalMs: 0 } as unknown as AnimatedImage;
    const load = vi.spyOn(AnimatedImage, "load").mockResolvedValue(player);
    const url = fresh(name);
    const [a, b] = await Promise.all([MediaLoader(url), MediaLoader(url)]);
    expect(a).toEqual({ kind: "gif", player });
    expect(b).toBe(a);
    expect(load).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledWith(url, type);
  });

  it("shows an animated picture that cannot be decoded as a still picture", async () => {
    vi.stubGlobal("ImageDecoder", undefined);
    const url = fresh("ok.gif");
    const h = await MediaLoader(url);
    expect(h.kind).toBe("image");
    expect(created).toEqual([url]);
  });
});
