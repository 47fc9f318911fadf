// Copies of still pictures and animated-picture frames scaled once to the size they are painted at. A software
// canvas blits an unscaled bitmap at whole pixels several times faster than it resamples one on every paint.

type Still = HTMLImageElement | ImageBitmap;

/** Frame copies may grow a frame up to this many pixels (512 x 512) even when that is larger than the frame. */
const FrameGrowPixels = 512 * 512;
/** All copies of animated frames together stay under this many pixels (about 192 MB). */
const FrameBudgetPixels = 48 * 1024 * 1024;

export class ScaledCopies {
  /** Per source, its copies by "width x height"; null while one is being made or when making it failed. */
  private readonly copies = new WeakMap<Still, Map<string, ImageBitmap | null>>();
  private framePixels = 0;

  /**
   * @param maxArea copies of still pictures larger than this (in pixels) are not made. Animated pictures keep a
   *   copy per frame for as long as they live, so their copies are bounded by a budget of their own.
   */
  constructor(private readonly maxArea: number) {}

  draw(ctx: CanvasRenderingContext2D, source: Still, srcW: number, srcH: number, x: number, y: number, w: number, h: number): void {
    const rw = Math.round(w);
    const rh = Math.round(h);
    const area = rw * rh;
    const isFrame = typeof ImageBitmap === "function" && source instanceof ImageBitmap;
    const allowed = isFrame
      ? area <= Math.max(srcW * srcH, FrameGrowPixels) && this.framePixels + area <= FrameBudgetPixels
      : area <= this.maxArea;
    if (rw > 0 && rh > 0 && (rw !== srcW || rh !== srcH)) {
      const sizes = this.copies.get(source);
      const key = `${rw}x${rh}`;
      const copy = sizes?.get(key);
      if (copy) {
        ctx.drawImage(copy, Math.round(x), Math.round(y));
        return;
      }
      if (copy === undefined && allowed) {
        if (isFrame) this.framePixels += area;
        this.make(sizes ?? this.sizesOf(source), key, source, rw, rh);
      }
    }
    // Until its copy is ready (or when none is made), the source is resampled as it is painted.
    ctx.drawImage(source, x, y, w, h);
  }

  private sizesOf(source: Still): Map<string, ImageBitmap | null> {
    const sizes = new Map<string, ImageBitmap | null>();
    this.copies.set(source, sizes);
    return sizes;
  }

  private make(sizes: Map<string, ImageBitmap | null>, key: string, source: Still, w: number, h: number): void {
    sizes.set(key, null);
    let made: Promise<ImageBitmap>;
    try {
      made = createImageBitmap(source, { resizeWidth: w, resizeHeight: h, resizeQuality: "high" });
    } catch {
      return;
    }
    made.then(
      (bmp) => sizes.set(key, bmp),
      () => undefined,
    );
  }
}
