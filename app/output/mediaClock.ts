// The one clock of media time. Every time a recording works with is read from the page's monotonic
// clock (`performance.now()`) and kept in microseconds since its encoder started: the pictures, the
// sound, and the moments the encoder waits on. Frames that carry a clock of their own are mapped onto it
// here. The wall clock is never read: a time sync or the user can step it in the middle of a take.

/** Now on the media clock, ms. */
export function mediaNow(): number {
  return performance.now();
}

/**
 * The share of the time between two pictures by which pictures placed after their arrival are brought
 * back: they run a tenth faster until they are on time (a lead of a second is gone in ten).
 */
const LeadTakenBack = 0.1;
/** Pictures whose places are remembered: each is placed when it is read and again when it is encoded. */
const PicturesRemembered = 64;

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

  /**
   * For pictures with a clock of their own: as `forTrack`, but a picture is not left placed after it
   * arrived. A first picture read late (the page busy as the encoder starts) would put every later one that
   * far behind its sound in the file, and keep each piece waiting that long for its sound to come in.
   */
  forPictures(): MediaTimeline {
    return new PictureTimeline(this.startedAt);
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

class PictureTimeline implements MediaTimeline {
  private readonly track: TrackTimeline;
  /** The lead taken back so far, µs. */
  private back = 0;
  private newest = -Infinity;
  private readonly placed = new Map<number, number>();

  constructor(private readonly startedAt: number) {
    this.track = new TrackTimeline(startedAt);
  }

  map(timestamp: number): number {
    const known = this.placed.get(timestamp);
    if (known !== undefined) return known;
    let at = this.track.map(timestamp) - this.back;
    const lead = at - Math.round((mediaNow() - this.startedAt) * 1000);
    if (lead > 0 && timestamp > this.newest && this.newest > -Infinity) {
      // A little with each picture, so that times keep their order.
      const step = Math.min(lead, Math.floor((timestamp - this.newest) * LeadTakenBack));
      this.back += step;
      at -= step;
    }
    this.newest = Math.max(this.newest, timestamp);
    this.placed.set(timestamp, at);
    if (this.placed.size > PicturesRemembered) this.placed.delete(this.placed.keys().next().value!);
    return at;
  }
}
