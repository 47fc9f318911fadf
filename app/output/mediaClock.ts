// The one clock of media time. Every time a recording works with is read from the page's monotonic
// clock (`performance.now()`) and kept in microseconds since its encoder started: the pictures, the
// sound, and the moments the encoder waits on. Frames that carry a clock of their own are mapped onto it
// here, and so is the wall clock, the only clock the audio graph's thread has.

/** Now on the media clock, ms. */
export function mediaNow(): number {
  return performance.now();
}

/**
 * A wall-clock reading (ms since the epoch) on the media clock, µs. Both clocks are read together here,
 * so how long the reading took to arrive does not count.
 */
export function fromWallClock(wallMs: number): number {
  return Math.round((wallMs - Date.now() + mediaNow()) * 1000);
}

/** Places one source's timestamps on the encoder's time line, µs since it started. */
export interface MediaTimeline {
  map(timestamp: number): number;
}

/** The start of one encoder's time line, and the time lines of its sources. */
export class MediaClock {
  /** When the encoder started, ms of the media clock. */
  readonly startedAt = mediaNow();

  /**
   * For a track with a clock of its own: its first frame is placed at the moment it arrived after the
   * start, later frames keep their spacing.
   */
  forTrack(): MediaTimeline {
    return new TrackTimeline(this.startedAt);
  }

  /** For times already on the media clock (µs). */
  forMediaClock(): MediaTimeline {
    const origin = Math.round(this.startedAt * 1000);
    return { map: (timestamp) => timestamp - origin };
  }
}

class TrackTimeline implements MediaTimeline {
  private origin: number | null = null;
  private offset = 0;

  constructor(private readonly startedAt: number) {}

  map(timestamp: number): number {
    if (this.origin === null) {
      this.origin = timestamp;
      this.offset = Math.max(0, Math.round((mediaNow() - this.startedAt) * 1000));
    }
    return timestamp - this.origin + this.offset;
  }
}
