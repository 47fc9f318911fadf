// The stage compositor and media loading in Debian's Chromium: real canvases painted, pixels read back.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, testdata, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";

/** An animated GIF of solid frames; delays in hundredths of a second. Colours index a 4-entry palette. */
function makeGif(width: number, height: number, palette: [number, number, number][], frames: { index: number; delayCs: number }[]): Buffer {
  const out: number[] = [];
  const u16 = (v: number) => out.push(v & 0xff, (v >> 8) & 0xff);
  out.push(...Buffer.from("GIF89a"));
  u16(width);
  u16(height);
  out.push(0x81, 0, 0); // global table of 4 entries, 1 bit per colour channel resolution
  for (let i = 0; i < 4; i++) out.push(...(palette[i] ?? [0, 0, 0]));
  out.push(0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0"), 0x03, 0x01, 0x00, 0x00, 0x00);
  for (const f of frames) {
    out.push(0x21, 0xf9, 0x04, 0x04); // keep the previous frame (disposal 1)
    u16(f.delayCs);
    out.push(0x00, 0x00);
    out.push(0x2c);
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    out.push(0x00);
    // LZW with 3-bit codes: a clear code before every pixel keeps the table (and the code width) from growing.
    const codes: number[] = [];
    for (let i = 0; i < width * height; i++) codes.push(4, f.index);
    codes.push(5);
    const bytes: number[] = [];
    let acc = 0;
    let bits = 0;
    for (const c of codes) {
      acc |= c << bits;
      bits += 3;
      while (bits >= 8) {
        bytes.push(acc & 0xff);
        acc >>= 8;
        bits -= 8;
      }
    }
    if (bits > 0) bytes.push(acc & 0xff);
    out.push(0x02);
    for (let i = 0; i < bytes.length; i += 255) {
      const block = bytes.slice(i, i + 255);
      out.push(block.length, ...block);
    }
    out.push(0x00);
  }
  out.push(0x3b);
  return Buffer.from(out);
}


// Page-side helpers, installed as plain script text so the test runner never rewrites them.
const pageHelpers = `
window.__import = (p) => import(p);
window.__frames = (n) => new Promise((resolve) => {
  const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
});
window.__stage = async (video) => {
  const { StageCompositor } = await window.__import("/stage/compositor.ts");
  const canvas = document.createElement("canvas");
  canvas.width = 1280;
  canvas.height = 720;
  document.body.appendChild(canvas);
  const c = new StageCompositor();
  c.start(canvas, video || document.createElement("video"));
  window.__c = c;
  window.__ctx = canvas.getContext("2d");
  return c;
};
window.__solid = async (w, h, color) => {
  const cv = document.createElement("canvas");
  cv.width = w;
  cv.height = h;
  const g = cv.getContext("2d");
  g.fillStyle = color;
  g.fillRect(0, 0, w, h);
  const { loadImage } = await window.__import("/stage/mediaLoader.ts");
  return loadImage(cv.toDataURL("image/png"));
};
window.__px = (x, y) => Array.from(window.__ctx.getImageData(x, y, 1, 1).data);
`;

type Rgba = number[];
const near = (a: Rgba, b: Rgba, tol = 8) => a.slice(0, 3).every((v, i) => Math.abs(v - b[i]) <= tol);

describe("stage compositor in Chromium", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  let page: Page;

  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function freshPage(): Promise<Page> {
    await page?.close();
    page = await browser.context.newPage();
    await page.addInitScript(pageHelpers);
    await page.goto(server.url + "/harness.html");
    return page;
  }

  it("paints a black stage before the camera delivers", async () => {
    await freshPage();
    const result = await page.evaluate(async () => {
      const w = window as any;
      const c = await w.__stage();
      await w.__frames(3);
      const data: Uint8ClampedArray = w.__ctx.getImageData(0, 0, 1280, 720).data;
      let nonBlack = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] || data[i + 1] || data[i + 2] || data[i + 3] !== 255) nonBlack++;
      return { nonBlack, transform: c.videoTransform, raf: c.raf > 0 };
    });
    expect(result).toEqual({ nonBlack: 0, transform: null, raf: true });
  });

  it("lays a bottom-right overlay of a 400x200 picture at widthFrac 0.35 at 448x224 from (808, 472)", async () => {
    await freshPage();
    const box = await page.evaluate(async () => {
      const w = window as any;
      const c = await w.__stage();
      const el = await w.__solid(400, 200, "#ff0000");
      c.addOverlay({ type: "overlay", url: "", durationMs: 60_000, position: "bottom-right", widthFrac: 0.35 }, { kind: "image", el });
      // Long enough for the picture's pre-scaled copy to be in use.
      await w.__frames(12);
      const data: Uint8ClampedArray = w.__ctx.getImageData(0, 0, 1280, 720).data;
      let minX = 1e9, minY = 1e9, maxX = -1, maxY = -1;
      for (let y = 0; y < 720; y++)
        for (let x = 0; x < 1280; x++) {
          const i = (y * 1280 + x) * 4;
          if (data[i] > 128 && data[i + 1] < 64) {
            minX = Math.min(minX, x); minY = Math.min(minY, y); maxX = Math.max(maxX, x); maxY = Math.max(maxY, y);
          }
        }
      return { x: minX, y: minY, w: maxX - minX + 1, h: maxY - minY + 1 };
    });
    expect(box).toEqual({ x: 808, y: 472, w: 448, h: 224 });
  });

  it("stacks three centred counter lines with box tops at 24, 74 and 124", async () => {
    await freshPage();
    const found = await page.evaluate(async () => {
      const w = window as any;
      const c = await w.__stage();
      // A white stage behind the lines makes their translucent boxes visible.
      const white = await w.__solid(64, 36, "#ffffff");
      c.addOverlay({ type: "overlay", url: "", durationMs: 60_000, position: "full", widthFrac: 0.35 }, { kind: "image", el: white });
      c.setCounters([{ label: "deaths", value: 3 }, { label: "wins", value: 12 }, { label: "x", value: 0 }]);
      await w.__frames(3);
      const dark = (x: number, y: number) => w.__px(x, y)[0] < 200;
      const lines = [];
      for (const mid of [45, 95, 145]) {
        let left = 0;
        while (left < 1280 && !dark(left, mid)) left++;
        let right = 1279;
        while (right > 0 && !dark(right, mid)) right--;
        let top = mid;
        while (dark(left + 10, top - 1)) top--;
        let bottom = mid;
        while (dark(left + 10, bottom + 1)) bottom++;
        lines.push({ top, height: bottom - top + 1, centre: (left + right + 1) / 2, box: w.__px(left + 4, mid) });
      }
      return lines;
    });
    expect(found.map((l) => l.top)).toEqual([24, 74, 124]);
    for (const l of found) {
      expect(l.height).toBe(42);
      expect(Math.abs(l.centre - 640)).toBeLessThanOrEqual(1);
      // "rgba(12, 13, 16, 0.62)" over white
      expect(near(l.box, [104, 105, 107], 3)).toBe(true);
    }
  });

  it("shows the frozen picture while live overlays go on being painted over it", async () => {
    await freshPage();
    const seen = await page.evaluate(async () => {
      const w = window as any;
      const c = await w.__stage();
      const red = await w.__solid(32, 18, "#ff0000");
      const green = await w.__solid(40, 40, "#00ff00");
      c.addOverlay({ type: "overlay", url: "", durationMs: 300, position: "full", widthFrac: 0.35 }, { kind: "image", el: red });
      await w.__frames(2);
      c.addEffect({ type: "effect", effect: "freeze", color: "#ffffff", intensity: 0.8, durationMs: 60_000 });
      while (c.effects.length === 0) await w.__frames(1);
      await new Promise((r) => setTimeout(r, 400));
      const redGone = c.overlays.length === 0;
      c.addOverlay({ type: "overlay", url: "", durationMs: 60_000, position: "center", widthFrac: 0.1 }, { kind: "image", el: green });
      await w.__frames(3);
      return { redGone, corner: w.__px(5, 5), centre: w.__px(640, 360), frame: [c.effects[0].frame.width, c.effects[0].frame.height] };
    });
    expect(seen.redGone).toBe(true);
    expect(seen.frame).toEqual([1280, 720]);
    expect(near(seen.corner, [255, 0, 0])).toBe(true);
    expect(near(seen.centre, [0, 255, 0])).toBe(true);
  });

  it.each([
    ["gif", "image/gif"],
    ["webp", "image/webp"],
  ])("decodes a real animated %s with its frame durations and paints each frame in time", async (ext) => {
    await freshPage();
    const palette: [number, number, number][] = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [0, 0, 0]];
    let body: Buffer;
    if (ext === "gif") {
      body = makeGif(16, 8, palette, [
        { index: 0, delayCs: 10 },
        { index: 1, delayCs: 5 },
        { index: 2, delayCs: 20 },
      ]);
    } else {
      // The browser encodes the still frames; the animation container is put together here.
      const stills = await page.evaluate(async (colours) => {
        const out: number[][] = [];
        for (const c of colours) {
          const cv = document.createElement("canvas");
          cv.width = 16;
          cv.height = 8;
          const g = cv.getContext("2d")!;
          g.fillStyle = `rgb(${c.join(",")})`;
          g.fillRect(0, 0, 16, 8);
          const blob: Blob = await new Promise((r) => cv.toBlob((b) => r(b!), "image/webp", 1));
          out.push(Array.from(new Uint8Array(await blob.arrayBuffer())));
        }
        return out;
      }, palette.slice(0, 3));
      body = makeAnimatedWebp(16, 8, stills.map((s) => Buffer.from(s)), [100, 50, 200]);
    }
    let requests = 0;
    await page.route(`**/media/anim.${ext}`, (route) => {
      requests++;
      return route.fulfill({ body, contentType: ext === "gif" ? "image/gif" : "image/webp" });
    });
    const result = await page.evaluate(async (url) => {
      const w = window as any;
      const { MediaLoader } = await w.__import("/stage/mediaLoader.ts");
      const [handle, again] = await Promise.all([MediaLoader(url), MediaLoader(url)]);
      const c = await w.__stage();
      let t = 0;
      c.now = () => t;
      c.addOverlay({ type: "overlay", url, durationMs: 60_000, position: "full", widthFrac: 0.35 }, handle);
      const colours: Record<number, number[]> = {};
      for (const at of [0, 120, 449, 500]) {
        t = at;
        c.draw();
        colours[at] = w.__px(640, 360);
      }
      return {
        kind: handle.kind,
        shared: handle === again,
        durations: handle.player?.frames.map((f: { durMs: number }) => f.durMs),
        totalMs: handle.player?.totalMs,
        size: [handle.player?.frames[0].bmp.width, handle.player?.frames[0].bmp.height],
        colours,
      };
    }, `/media/anim.${ext}`);
    expect(result.kind).toBe("gif");
    expect(result.shared).toBe(true);
    expect(requests).toBe(1);
    expect(result.durations).toEqual([100, 50, 200]);
    expect(result.totalMs).toBe(350);
    expect(result.size).toEqual([16, 8]);
    const tol = ext === "webp" ? 24 : 2;
    expect(near(result.colours[0], palette[0], tol)).toBe(true);
    expect(near(result.colours[120], palette[1], tol)).toBe(true);
    expect(near(result.colours[449], palette[0], tol)).toBe(true);
    expect(near(result.colours[500], palette[2], tol)).toBe(true);
  });

  it("shows an undecodable animated picture as a still picture and keeps a failed picture failed", async () => {
    await freshPage();
    let requests = 0;
    await page.route("**/media/broken.gif", (route) => {
      requests++;
      return route.fulfill({ status: 404, body: "nope" });
    });
    const result = await page.evaluate(async () => {
      const w = window as any;
      const { MediaLoader } = await w.__import("/stage/mediaLoader.ts");
      const errors: string[] = [];
      for (let i = 0; i < 2; i++) await MediaLoader("/media/broken.gif").catch((e: Error) => errors.push(e.message));
      const clip = await MediaLoader("/media/nothing.MP4");
      return { errors, clip: clip.kind, clipMuted: clip.el.muted && clip.el.loop };
    });
    // One fetch by the decoder, one by the picture element; the second request reuses the cached failure.
    expect(result.errors).toEqual(["failed to load image: /media/broken.gif", "failed to load image: /media/broken.gif"]);
    expect(requests).toBe(2);
    expect(result.clip).toBe("video");
    expect(result.clipMuted).toBe(true);
  });
});

describe("stage compositor with a fake camera", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchChromium({ fakeVideo: testdata("video/camera_video.mjpeg") });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it.each([
    ["the fake camera (640x360)", "camera"],
    ["a 4:3 stream, cut at top and bottom", "canvas"],
  ])("cover-fits %s unmirrored and places the landmarks on it", async (_name, source) => {
    const page = await browser.context.newPage();
    await page.addInitScript(pageHelpers);
    await page.goto(server.url + "/harness.html");
    const r = await page.evaluate(async (source) => {
      const w = window as any;
      let stream: MediaStream;
      if (source === "camera") {
        stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: false });
      } else {
        // A still, lopsided 640x480 picture streamed like a camera.
        const cv = document.createElement("canvas");
        cv.width = 640;
        cv.height = 480;
        const g = cv.getContext("2d")!;
        const grad = g.createLinearGradient(0, 0, 640, 480);
        grad.addColorStop(0, "#ff0000");
        grad.addColorStop(1, "#0000ff");
        g.fillStyle = grad;
        g.fillRect(0, 0, 640, 480);
        g.fillStyle = "#ffff00";
        g.fillRect(40, 200, 120, 60);
        stream = cv.captureStream(30);
        setInterval(() => g.fillRect(40, 200, 120, 60), 30);
      }
      const el = document.createElement("video");
      el.muted = true;
      el.srcObject = stream;
      await el.play();
      const c = await w.__stage(el);
      while (!c.videoTransform) await w.__frames(1);
      c.stop();
      c.showLandmarks = true;
      c.setLandmarks([[{ x: 0.25, y: 0.75 }]]);
      // Paint once more and compare, in the same task, with the frame drawn by hand at the expected place.
      const vw = el.videoWidth, vh = el.videoHeight;
      const scale = Math.max(1280 / vw, 720 / vh);
      const dx = (1280 - vw * scale) / 2, dy = (720 - vh * scale) / 2;
      const ref = document.createElement("canvas");
      ref.width = 1280;
      ref.height = 720;
      const g = ref.getContext("2d")!;
      c.draw();
      g.drawImage(el, dx, dy, vw * scale, vh * scale);
      const stage: Uint8ClampedArray = w.__ctx.getImageData(0, 0, 1280, 720).data;
      const plain = g.getImageData(0, 0, 1280, 720).data;
      g.save();
      g.translate(1280, 0);
      g.scale(-1, 1);
      g.drawImage(el, dx, dy, vw * scale, vh * scale);
      g.restore();
      const mirrored = g.getImageData(0, 0, 1280, 720).data;
      let diff = 0, diffMirrored = 0, n = 0;
      const dotX = Math.round(0.25 * vw * scale + dx), dotY = Math.round(0.75 * vh * scale + dy);
      for (let y = 0; y < 720; y += 7)
        for (let x = 0; x < 1280; x += 7) {
          if (Math.abs(x - dotX) < 8 && Math.abs(y - dotY) < 8) continue;
          const i = (y * 1280 + x) * 4;
          for (let k = 0; k < 3; k++) {
            diff += Math.abs(stage[i + k] - plain[i + k]);
            diffMirrored += Math.abs(stage[i + k] - mirrored[i + k]);
          }
          n += 3;
        }
      stream.getTracks().forEach((t) => t.stop());
      return {
        size: [vw, vh],
        transform: c.videoTransform,
        expected: { scale, dx, dy },
        diff: diff / n,
        diffMirrored: diffMirrored / n,
        dot: w.__px(dotX, dotY),
      };
    }, source);
    await page.close();
    console.log(`camera ${r.size.join("x")}: transform ${JSON.stringify(r.transform)}, mean difference ${r.diff.toFixed(2)} (mirrored ${r.diffMirrored.toFixed(2)})`);
    expect(r.transform).toEqual(r.expected);
    expect(r.transform).toEqual(source === "camera" ? { scale: 2, dx: 0, dy: 0 } : { scale: 2, dx: 0, dy: -120 });
    expect(r.diff).toBeLessThan(2);
    expect(r.diffMirrored).toBeGreaterThan(r.diff + 5);
    expect(near(r.dot, [0x7e, 0xe0, 0xa3], 6)).toBe(true);
  });
});

/** An animated WebP built from still WebP files: VP8X + ANIM + one ANMF per frame. */
function makeAnimatedWebp(width: number, height: number, stills: Buffer[], durations: number[]): Buffer {
  const chunk = (fourcc: string, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.write(fourcc, 0, "ascii");
    head.writeUInt32LE(data.length, 4);
    return Buffer.concat([head, data, data.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0)]);
  };
  const u24 = (b: Buffer, at: number, v: number) => {
    b[at] = v & 0xff;
    b[at + 1] = (v >> 8) & 0xff;
    b[at + 2] = (v >> 16) & 0xff;
  };
  // The frame data of a still: its picture chunks (alpha and bitstream); headers and colour profile stay out.
  const frameData = (still: Buffer) => {
    const parts: Buffer[] = [];
    let at = 12;
    while (at + 8 <= still.length) {
      const fourcc = still.toString("ascii", at, at + 4);
      const size = still.readUInt32LE(at + 4);
      const whole = still.subarray(at, at + 8 + size + (size % 2));
      if (fourcc === "ALPH" || fourcc === "VP8 " || fourcc === "VP8L") parts.push(whole);
      at += 8 + size + (size % 2);
    }
    return Buffer.concat(parts);
  };
  const hasAlpha = stills.some((s) => s.includes(Buffer.from("ALPH")));
  const vp8x = Buffer.alloc(10);
  vp8x[0] = 0x02 | (hasAlpha ? 0x10 : 0);
  u24(vp8x, 4, width - 1);
  u24(vp8x, 7, height - 1);
  const anim = Buffer.alloc(6); // background colour 0, loop forever
  const frames = stills.map((still, i) => {
    const head = Buffer.alloc(16);
    u24(head, 6, width - 1);
    u24(head, 9, height - 1);
    u24(head, 12, durations[i]);
    head[15] = 0x02; // no blending
    return chunk("ANMF", Buffer.concat([head, frameData(still)]));
  });
  const body = Buffer.concat([Buffer.from("WEBP"), chunk("VP8X", vp8x), chunk("ANIM", anim), ...frames]);
  const riff = Buffer.alloc(8);
  riff.write("RIFF", 0, "ascii");
  riff.writeUInt32LE(body.length, 4);
  return Buffer.concat([riff, body]);
}
