// The hand landmarks: bones as lines, points as dots, placed where the camera frame was painted.
import { HandConnections, type VideoTransform } from "../geometry";
import type { Hands } from "../stageItem";

const LandmarkLineColor = "rgba(91, 156, 245, 0.9)";
const LandmarkDotColor = "#7ee0a3";

export function paintLandmarks(ctx: CanvasRenderingContext2D, hands: Hands, video: HTMLVideoElement, t: VideoTransform): void {
  const sx = video.videoWidth * t.scale;
  const sy = video.videoHeight * t.scale;
  ctx.lineWidth = 2;
  ctx.strokeStyle = LandmarkLineColor;
  ctx.fillStyle = LandmarkDotColor;
  for (const hand of hands) {
    ctx.beginPath();
    for (const [a, b] of HandConnections) {
      const p = hand[a];
      const q = hand[b];
      if (!p || !q) continue;
      ctx.moveTo(p.x * sx + t.dx, p.y * sy + t.dy);
      ctx.lineTo(q.x * sx + t.dx, q.y * sy + t.dy);
    }
    ctx.stroke();
    ctx.beginPath();
    for (const p of hand) {
      if (!p) continue;
      const x = p.x * sx + t.dx;
      const y = p.y * sy + t.dy;
      ctx.moveTo(x + 4, y);
      ctx.arc(x, y, 4, 0, Math.PI * 2);
    }
    ctx.fill();
  }
}
