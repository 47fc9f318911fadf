import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ScaledCopies } from "./scaledCopies";

class FakeBitmap {
  constructor(
    public width: number,
    public height: number,
    public tag = "",
  ) {}
}

let made: { source: unknown; opts: ImageBitmapOptions; settle: (ok: boolean) => void }[];
beforeEach(() => {
  made = [];
  vi.stubGlobal("ImageBitmap", FakeBitmap);
  vi.stubGlobal(
    "createImageBitmap",
    vi.fn(
      (source: unknown, opts: ImageBitmapOptions) =>
        new Promise((resolve, reject) =>
          made.push({ source, opts, settle: (ok) => (ok ? resolve(new FakeBitmap(opts.resizeWidth!, opts.resizeHeight!, "copy")) : reject(new Error("no"))) }),
        ),
    ),
  );
});
afterEach(() => vi.unstubAllGlobals());

const ctx = () => ({ drawImage: vi.fn() }) as unknown as CanvasRenderingContext2D & { drawImage: ReturnType<typeof vi.fn> };
const settled = () => new Promise((r) => setTimeout(r, 0));

describe("ScaledCopies", () => {
  it("resamples until a whole-pixel copy is ready, then blits the copy unscaled at whole pixels", async () => {
    const copies = new ScaledCopies(1000 * 1000);
    const picture = new FakeBitmap(400, 200) as unknown as ImageBitmap;
    const c = ctx();
    copies.draw(c, picture, 800, 400, 10.4, 20.6, 448.2, 224.4);
    copies.draw(c, picture, 800, 400, 10.4, 20.6, 448.2, 224.4);
    expect(c.drawImage.mock.calls).toEqual([
      [picture, 10.4, 20.6, 448.2, 224.4],
      [picture, 10.4, 20.6, 448.2, 224.4],
    ]);
    expect(made).toHaveLength(1);
    expect(made[0].opts).toMatchObject({ resizeWidth: 448, resizeHeight: 224, resizeQuality: "high" });
    made[0].settle(true);
    await settled();
    copies.draw(c, picture, 800, 400, 10.4, 20.6, 448.2, 224.4);
    const [copy, x, y, ...rest] = c.drawImage.mock.calls[2];
    expect([(copy as FakeBitmap).tag, x, y, rest.length]).toEqual(["copy", 10, 21, 0]);
  });

  it.each([
    ["the source is already at that size", true, 448, 224, 448, 224],
    ["an animated frame would grow beyond 512 x 512 pixels", true, 100, 50, 1024, 512],
    ["a picture's copy would be larger than the limit", false, 4000, 2000, 2000, 1000],
  ])("makes no copy when %s", (_why, frame, sw, sh, w, h) => {
    const copies = new ScaledCopies(1000 * 1000);
    const c = ctx();
    const source = frame ? new FakeBitmap(sw, sh) : { naturalWidth: sw, naturalHeight: sh };
    copies.draw(c, source as unknown as ImageBitmap, sw, sh, 0, 0, w, h);
    expect(made).toHaveLength(0);
    expect(c.drawImage).toHaveBeenCalledTimes(1);
  });

  it("grows small animated frames up to 512 x 512 pixels", () => {
    const copies = new ScaledCopies(1000 * 1000);
    copies.draw(ctx(), new FakeBitmap(240, 240) as unknown as ImageBitmap, 240, 240, 0, 0, 448, 448);
    expect(made).toHaveLength(1);
  });

  it("stops copying animated frames once their budget of 48 M pixels is spent", () => {
    const copies = new ScaledCopies(1000 * 1000);
    for (let i = 0; i < 200; i++) copies.draw(ctx(), new FakeBitmap(1024, 1024) as unknown as ImageBitmap, 1024, 1024, 0, 0, 512, 512);
    expect(made).toHaveLength(192);
  });

  it("keeps painting the source, without retrying, when a copy cannot be made", async () => {
    const copies = new ScaledCopies(1000 * 1000);
    const picture = new FakeBitmap(400, 200) as unknown as ImageBitmap;
    const c = ctx();
    copies.draw(c, picture, 400, 200, 0, 0, 200, 100);
    made[0].settle(false);
    await settled();
    copies.draw(c, picture, 400, 200, 0, 0, 200, 100);
    expect(made).toHaveLength(1);
    expect(c.drawImage.mock.calls[1]).toEqual([picture, 0, 0, 200, 100]);
  });
});
