// Reads the frames of one media track through a track processor, one at a time, until stopped.

/** A source of the encoder's sound: started and stopped with it; a tap can also be asked to hand on
 *  everything the graph has rendered so far. */
export interface SoundReader {
  start(): void;
  stop(): void;
  sync?(): Promise<void>;
}

export class TrackReader<T extends { timestamp: number; close(): void }> {
  private reader: ReadableStreamDefaultReader<T> | null;
  private stopped = false;

  constructor(
    readonly track: MediaStreamTrack,
    private readonly onFrame: (frame: T) => void,
    maxBufferSize?: number,
  ) {
    const processor = new MediaStreamTrackProcessor((maxBufferSize ? { track, maxBufferSize } : { track }) as never);
    this.reader = (processor.readable as unknown as ReadableStream<T>).getReader();
  }

  start(): void {
    void this.pump();
  }

  stop(): void {
    this.stopped = true;
    this.reader?.cancel().catch(() => undefined);
    this.reader = null;
    this.track.stop();
  }

  private async pump(): Promise<void> {
    while (!this.stopped && this.reader) {
      let result: ReadableStreamReadResult<T>;
      try {
        result = await this.reader.read();
      } catch {
        return;
      }
      if (result.done) return;
      if (this.stopped) {
        result.value.close();
        return;
      }
      this.onFrame(result.value);
    }
  }
}
