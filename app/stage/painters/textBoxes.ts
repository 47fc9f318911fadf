// Banners and counter lines: one line of text each on a translucent rounded box.
import type { TextAction } from "../../engine/types";
import type { CounterEntry } from "../counters";
import { placeBox, StageMargin } from "../geometry";

export const StageFont = "'Segoe UI', system-ui, sans-serif";
export const StageBoxColor = "rgba(12, 13, 16, 0.62)";
const CounterFontPx = 28;
const CounterBoxHeight = 42;
const CounterGap = 8;
const CounterPad = 14;

/** Box with rounded corners; engines without roundRect get the same shape from arcs. */
function fillRoundBox(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") {
    ctx.roundRect(x, y, w, h, r);
  } else {
    const rr = Math.max(0, Math.min(r, w / 2, h / 2));
    ctx.moveTo(x + rr, y);
    ctx.arcTo(x + w, y, x + w, y + h, rr);
    ctx.arcTo(x + w, y + h, x, y + h, rr);
    ctx.arcTo(x, y + h, x, y, rr);
    ctx.arcTo(x, y, x + w, y, rr);
    ctx.closePath();
  }
  ctx.fill();
}

/** A banner on one line, never wrapped nor shrunk: a long text runs past the stage edges. */
export function paintBanner(ctx: CanvasRenderingContext2D, action: TextAction, W: number, H: number): void {
  const size = Math.max(12, action.fontSize);
  ctx.font = `600 ${size}px ${StageFont}`;
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";
  const padX = 0.5 * size;
  const padY = 0.3 * size;
  const w = ctx.measureText(action.text).width + 2 * padX;
  const h = 1.2 * size + 2 * padY;
  const at = placeBox(action.position, w, h, W, H);
  ctx.fillStyle = StageBoxColor;
  fillRoundBox(ctx, at.x, at.y, w, h, 0.25 * size);
  ctx.fillStyle = action.color;
  ctx.fillText(action.text, at.x + padX, at.y + h / 2 + 0.05 * size);
}

/** Counter lines, top to bottom from the margin; a long list runs past the bottom edge. */
export function paintCounterLines(ctx: CanvasRenderingContext2D, counters: readonly CounterEntry[], W: number): void {
  if (counters.length === 0) return;
  ctx.font = `600 ${CounterFontPx}px ${StageFont}`;
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";
  let y = StageMargin;
  for (const entry of counters) {
    const text = `${entry.label}: ${entry.value}`;
    const boxW = ctx.measureText(text).width + 2 * CounterPad;
    const x = (W - boxW) / 2;
    ctx.fillStyle = StageBoxColor;
    fillRoundBox(ctx, x, y, boxW, CounterBoxHeight, 8);
    ctx.fillStyle = "#ffffff";
    ctx.fillText(text, x + CounterPad, y + CounterBoxHeight / 2 + 1);
    y += CounterBoxHeight + CounterGap;
  }
}
