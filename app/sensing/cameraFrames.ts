// The camera's picture for the trackers, small: a clone of the camera's track, scaled by the engine where it
// captures (the models look at 128-256 px, so a 1280x720 frame only costs its conversion), read frame by frame
// with a track processor. One source per camera video serves every tracker: each takes its own reference to
// the newest frame. A video showing no live camera track, or an engine without track processors, gives none,
// and the trackers read the video itself.

/** The largest frame handed to the trackers; smaller cameras keep their size. */
export const VisionFrameWidth = 640;
export const VisionFrameHeight = 480;

/** A camera frame's size for the trackers: within 640x480, keeping the aspect ratio, never larger. */
export function visionFrameSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, VisionFrameWidth / width, VisionFrameHeight / height);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

export interface CameraFrame {
  frame: VideoFrame;
  /** Counts the frames read from the camera; a higher one is a newer frame. */
  sequence: number;
}

export class CameraFrames {
  private static readonly sources = new WeakMap<HTMLVideoElement, CameraFrames>();

  /** The one source of a camera video. */
  static of(video: HTMLVideoElement): CameraFrames {
    let frames = CameraFrames.sources.get(video);
    if (!frames) {
      frames = new CameraFrames(video);
      CameraFrames.sources.set(video, frames);
    }
    return frames;
  }

  private users = 0;
  /** The camera track the clone was made from. */
  private source: MediaStreamTrack | null = null;
  private clone: MediaStreamTrack | null = null;
  private reader: ReadableStreamDefaultReader<VideoFrame> | null = null;
  private newest: VideoFrame | null = null;
  private sequence = 0;

  constructor(private readonly video: HTMLVideoElement) {}

  /** A tracker starts reading; the clone runs while anyone reads. */
  acquire(): void {
    this.users++;
  }

  release(): void {
    this.users = Math.max(0, this.users - 1);
    if (this.users === 0) this.close();
  }

  /**
   * Follows the video's camera track: false when this source cannot serve it (no live camera track, no track
   * processor), and the caller reads the video instead.
   */
  follow(): boolean {
    if (this.users === 0 || typeof MediaStreamTrackProcessor !== "function" || typeof MediaStream !== "function") return false;
    const stream = this.video.srcObject;
    const track = stream instanceof MediaStream ? stream.getVideoTracks()[0] : undefined;
    if (!track || track.readyState !== "live") {
      this.close();
      return false;
    }
    if (track !== this.source) {
      try {
        this.open(track);
      } catch {
        this.close();
        return false;
      }
    }
    return true;
  }

  /** A reference to the newest frame when it is newer than `after` (the caller closes it); else null. */
  newer(after: number): CameraFrame | null {
    if (!this.newest || this.sequence <= after) return null;
    try {
      return { frame: this.newest.clone(), sequence: this.sequence };
    } catch {
      return null;
    }
  }

  private open(track: MediaStreamTrack): void {
    this.close();
    this.source = track;
    const clone = track.clone();
    this.clone = clone;
    const { width, height } = track.getSettings();
    if (width && height) {
      const size = visionFrameSize(width, height);
      // The engine scales a track to its constraints in the capture pipeline; the camera itself keeps its size.
      if (size.width < width) {
        const constraints = { width: size.width, height: size.height, resizeMode: "crop-and-scale" } as MediaTrackConstraints;
        clone.applyConstraints(constraints).catch(() => undefined);
      }
    }
    const processor = new MediaStreamTrackProcessor({ track: clone } as never);
    const reader = (processor.readable as unknown as ReadableStream<VideoFrame>).getReader();
    this.reader = reader;
    void this.pump(reader);
  }

  private async pump(reader: ReadableStreamDefaultReader<VideoFrame>): Promise<void> {
    for (;;) {
      let result: ReadableStreamReadResult<VideoFrame>;
      try {
        result = await reader.read();
      } catch {
        return;
      }
      if (result.done) return;
      if (this.reader !== reader) {
        result.value.close();
        return;
      }
      this.newest?.close();
      this.newest = result.value;
      this.sequence++;
    }
  }

  private close(): void {
    this.reader?.cancel().catch(() => undefined);
    this.reader = null;
    this.clone?.stop();
    this.clone = null;
    this.source = null;
    this.newest?.close();
    this.newest = null;
  }
}
