// The stage's pictures: the camera frame (or a frozen picture) under everything, and the overlays' media.
import type { OverlayAction } from "../../engine/types";
import { coverFit, overlaySize, placeBox, type VideoTransform } from "../geometry";
import { ScaledCopies } from "../scaledCopies";
import type { StageItem } from "../stageItem";

/** The camera's current frame cover-fitted to the stage; where it went, or null when it has no frame yet. */
export function paintCamera(ctx: CanvasRenderingContext2D, video: HTMLVideoElement | null, W: number, H: number): VideoTransform | null {
  const vw = video?.videoWidth ?? 0;
  const vh = video?.videoHeight ?? 0;
  if (!video || !vw || !vh) return null;
  const fit = coverFit(vw, vh, W, H);
  ctx.drawImage(video, fit.dx, fit.dy, fit.width, fit.height);
  return { scale: fit.scale, dx: fit.dx, dy: fit.dy };
}

export function paintFrozen(ctx: CanvasRenderingContext2D, frame: ImageBitmap, W: number, H: number): void {
  ctx.drawImage(frame, 0, 0, W, H);
}

/** Paints overlay media, still pictures and animated frames from copies scaled once when `prescale` holds. */
export class MediaPainter {
  // Pictures larger than two stages are resampled as they are painted rather than copied.
  private readonly scaled = new ScaledCopies(2 * 1280 * 720);

  overlay(ctx: CanvasRenderingContext2D, item: StageItem<OverlayAction>, elapsed: number, W: number, H: number, prescale: boolean): void {
    const media = item.media;
    if (!media) return;
    let source: CanvasImageSource;
    let width: number;
    let height: number;
    if (media.kind === "image") {
      source = media.el;
      width = media.el.naturalWidth;
      height = media.el.naturalHeight;
    } else if (media.kind === "video") {
      source = media.el;
      width = media.el.videoWidth;
      height = media.el.videoHeight;
    } else {
      const bmp = media.player.frameAt(elapsed);
      source = bmp;
      width = bmp.width;
      height = bmp.height;
    }
    if (!width || !height) return;
    if (item.cfg.position === "full") {
      this.cover(ctx, source, width, height, W, H, prescale);
      return;
    }
    const { w, h } = overlaySize(item.cfg.widthFrac, width, height, W);
    const at = placeBox(item.cfg.position, w, h, W, H);
    this.put(ctx, source, width, height, at.x, at.y, w, h, prescale);
  }

  cover(ctx: CanvasRenderingContext2D, source: CanvasImageSource, width: number, height: number, W: number, H: number, prescale: boolean): void {
    const fit = coverFit(width, height, W, H);
    this.put(ctx, source, width, height, fit.dx, fit.dy, fit.width, fit.height, prescale);
  }

  private put(ctx: CanvasRenderingContext2D, source: CanvasImageSource, sw: number, sh: number, x: number, y: number, w: number, h: number, prescale: boolean): void {
    if (prescale && (source instanceof HTMLImageElement || source instanceof ImageBitmap)) {
      this.scaled.draw(ctx, source, sw, sh, x, y, w, h);
    } else {
      ctx.drawImage(source, x, y, w, h);
    }
  }
}
