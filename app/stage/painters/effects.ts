// What the running effects do to a paint: shakes shift the stage, the last freeze replaces the picture,
// flashes cover it.
import type { EffectAction } from "../../engine/types";
import { flashAlpha, progress, shakeOffset } from "../geometry";
import type { StageItem } from "../stageItem";

/** Keeps a flash covering the stage edges while a shake moves it. */
const FlashMargin = 60;

export interface EffectsNow {
  /** The shift of everything but the black fill and the hands, in whole pixels. */
  ox: number;
  oy: number;
  /** The picture shown instead of the camera, when a freeze runs. */
  frozen: ImageBitmap | null;
}

/** Reads the effects at `now`: shakes add up, the last freeze with its picture wins. */
export function effectsAt(effects: readonly StageItem<EffectAction>[], now: number, random: () => number): EffectsNow {
  let ox = 0;
  let oy = 0;
  let frozen: ImageBitmap | null = null;
  for (const e of effects) {
    if (e.cfg.effect === "shake") {
      const p = progress(now - e.startedAt, e.cfg.durationMs);
      ox += shakeOffset(e.cfg.intensity, p, random());
      oy += shakeOffset(e.cfg.intensity, p, random());
    } else if (e.cfg.effect === "freeze" && e.frame) {
      frozen = e.frame;
    }
  }
  // Whole pixels: a fractional shift would make every bitmap resample on the software canvas.
  return { ox: Math.round(ox), oy: Math.round(oy), frozen };
}

export function paintFlashes(ctx: CanvasRenderingContext2D, effects: readonly StageItem<EffectAction>[], now: number, W: number, H: number): void {
  for (const e of effects) {
    if (e.cfg.effect !== "flash") continue;
    const alpha = flashAlpha(e.cfg.intensity, progress(now - e.startedAt, e.cfg.durationMs));
    ctx.globalAlpha = alpha;
    ctx.fillStyle = e.cfg.color;
    ctx.fillRect(-FlashMargin, -FlashMargin, W + 2 * FlashMargin, H + 2 * FlashMargin);
    ctx.globalAlpha = 1;
  }
}
