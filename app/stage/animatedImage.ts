// Animated GIF and WebP pictures decoded in full into timed bitmaps, so every paint only picks a frame.

export interface AnimatedFrame {
  bmp: ImageBitmap;
  /** Display time in milliseconds, possibly fractional. */
  durMs: number;
}

/** Frames that carry no duration (or 0) are shown this long, as browsers do. */
const DefaultFrameMs = 100;

export class AnimatedImage {
  readonly frames: AnimatedFrame[];
  readonly totalMs: number;

  constructor(frames: AnimatedFrame[]) {
    if (frames.length === 0) throw new Error("an animated picture needs at least one frame");
    this.frames = frames;
    let total = 0;
    for (const f of frames) total += f.durMs;
    this.totalMs = total;
  }

  /** Whether this engine can decode animated pictures frame by frame. */
  static get supported(): boolean {
    return typeof (globalThis as { ImageDecoder?: unknown }).ImageDecoder === "function";
  }

  /**
   * Decodes every frame of an animated picture. Gives null when the engine has no decoder or anything goes
   * wrong, so the caller can fall back to a still picture.
   */
  static async load(url: string, type: "image/gif" | "image/webp"): Promise<AnimatedImage | null> {
    if (!AnimatedImage.supported) return null;
    let decoder: ImageDecoder | null = null;
    const frames: AnimatedFrame[] = [];
    try {
      const reply = await fetch(url);
      const data = await reply.arrayBuffer();
      decoder = new ImageDecoder({ data, type });
      await decoder.tracks.ready;
      const track = decoder.tracks.selectedTrack;
      if (!track) return AnimatedImage.release(frames);
      // The frame count is final only once the whole file has been read.
      await decoder.completed;
      const count = track.frameCount;
      for (let i = 0; i < count; i++) {
        const { image } = await decoder.decode({ frameIndex: i });
        try {
          const bmp = await createImageBitmap(image);
          const us = image.duration;
          frames.push({ bmp, durMs: us ? us / 1000 : DefaultFrameMs });
        } finally {
          image.close();
        }
      }
      return frames.length ? new AnimatedImage(frames) : null;
    } catch {
      return AnimatedImage.release(frames);
    } finally {
      try {
        decoder?.close();
      } catch {
        // already closed
      }
    }
  }

  private static release(frames: AnimatedFrame[]): null {
    for (const f of frames) f.bmp.close();
    return null;
  }

  /** The bitmap to show at a time since the overlay was added; the picture loops for as long as it is shown. */
  frameAt(elapsedMs: number): ImageBitmap {
    const frames = this.frames;
    if (frames.length === 1 || this.totalMs <= 0) return frames[0].bmp;
    let t = elapsedMs % this.totalMs;
    if (t < 0) t += this.totalMs;
    for (const f of frames) {
      if (f.durMs > t) return f.bmp;
      t -= f.durMs;
    }
    return frames[frames.length - 1].bmp;
  }
}
