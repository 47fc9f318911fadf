import { describe, expect, it } from "vitest";
import {
  coverFit,
  flashAlpha,
  HandConnections,
  isExpired,
  overlaySize,
  placeBox,
  progress,
  shakeOffset,
} from "./geometry";

const W = 1280;
const H = 720;

describe("placements", () => {
  it.each([
    ["top-left", 24, 24],
    ["top-right", W - 448 - 24, 24],
    ["bottom-left", 24, H - 224 - 24],
    ["bottom-right", 808, 472],
    ["center", (W - 448) / 2, (H - 224) / 2],
    ["full", (W - 448) / 2, (H - 224) / 2],
    ["sideways", (W - 448) / 2, (H - 224) / 2],
  ])("%s places a 448x224 box at (%d, %d)", (position, x, y) => {
    expect(placeBox(position, 448, 224, W, H)).toEqual({ x, y });
  });

  it("sizes a 400x200 picture at widthFrac 0.35 to 448x224", () => {
    const s = overlaySize(0.35, 400, 200, W);
    expect(s.w).toBeCloseTo(448, 9);
    expect(s.h).toBeCloseTo(224, 9);
  });
});

describe("cover fit", () => {
  it.each([
    // source, scale, drawn size, top-left
    [640, 360, 2, 1280, 720, 0, 0],
    [640, 480, 2, 1280, 960, 0, -120],
    [400, 800, 3.2, 1280, 2560, 0, -920],
    [1920, 720, 1, 1920, 720, -320, 0],
    [1280, 720, 1, 1280, 720, 0, 0],
  ])("%dx%d fills the stage at scale %d", (sw, sh, scale, w, h, dx, dy) => {
    const f = coverFit(sw, sh, W, H);
    expect(f.scale).toBeCloseTo(scale, 9);
    expect(f.width).toBeCloseTo(w, 9);
    expect(f.height).toBeCloseTo(h, 9);
    expect(f.dx).toBeCloseTo(dx, 9);
    expect(f.dy).toBeCloseTo(dy, 9);
  });
});

describe("timing", () => {
  it.each([
    [0, 3000, false],
    [2999, 3000, false],
    [3000, 3000, false],
    [3001, 3000, true],
    [3000.5, 3000, true],
  ])("elapsed %d of %d ms expired: %s", (elapsed, dur, expired) => {
    expect(isExpired(elapsed, dur)).toBe(expired);
  });

  it.each([
    [0, 600, 0],
    [300, 600, 0.5],
    [600, 600, 1],
    [-5, 600, 0],
    [10, 0, 1],
  ])("progress at %d of %d ms is %d", (elapsed, dur, p) => {
    expect(progress(elapsed, dur)).toBe(p);
  });
});

describe("shake bounds", () => {
  it.each([
    // intensity, p, r, offset
    [1, 0, 0, -36],
    [1, 0, 0.999999, 36 * (2 * 0.999999 - 1)],
    [1, 0, 0.5, 0],
    [1, 0.5, 0, -18],
    [1, 1, 0, 0],
    [0.5, 0, 0, -18],
  ])("intensity %d at p %d with r %d moves by %d", (intensity, p, r, off) => {
    expect(shakeOffset(intensity, p, r)).toBeCloseTo(off, 9);
  });

  it("never leaves ±36 px per shake of intensity 1 and falls linearly", () => {
    for (let p = 0; p <= 1; p += 0.1) {
      for (let r = 0; r < 1; r += 0.05) {
        expect(Math.abs(shakeOffset(1, p, r))).toBeLessThanOrEqual(36 * (1 - p) + 1e-9);
      }
    }
  });
});

describe("flash alpha", () => {
  it.each([
    [0.8, 0, 0.8],
    [0.8, 0.5, 0.4],
    [0.8, 1, 0],
    [2, 0, 1],
    [2, 0.75, 0.5],
    [-1, 0, 0],
  ])("intensity %d at p %d gives alpha %d", (intensity, p, alpha) => {
    expect(flashAlpha(intensity, p)).toBeCloseTo(alpha, 9);
  });
});

it("has the 21 bones of the hand", () => {
  expect(HandConnections).toHaveLength(21);
  expect(HandConnections[4]).toEqual([0, 5]);
  expect(HandConnections[20]).toEqual([0, 17]);
});
