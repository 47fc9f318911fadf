// Where the WebM writer's bytes go. Inside the host: straight to a working file of the host's, a second at a
// time, so a take of any length costs the page only the second being written and a crash loses only the
// last moments. Elsewhere: into memory, handed on as one file at the end.
import { hostBridge, hostTakes, type TakeKind } from "../platform/host";
import { sliceToBase64 } from "../storage/pieceWriter";
import type { Recording, TakeFile } from "../storage/takeFile";

export interface ByteSink {
  /** Bytes at a position: mostly appended, at the end a few patched in place. */
  write(data: Uint8Array, position: number): void;
  /** Sends on what was written so far; rejects when the target failed (then nothing more is sent). */
  flush(): Promise<void>;
  /** The finished file. */
  close(): Promise<Recording>;
  /** After a failure: what reached the target, made playable, or null when nothing did. */
  salvage(): Promise<Recording | null>;
  /**
   * After an end that failed unexpectedly: what reached the target, put where a crash would have put it;
   * its place, or null when nothing of it could be kept. Nothing more is written.
   */
  recover(): Promise<string | null>;
  /** Drops everything written. */
  discard(): void;
  /** The host's working file the bytes go to, once it is open; absent where bytes are held in memory. */
  readonly takeId?: number | null;
  /** Bytes written so far. */
  readonly size?: number;
}

/**
 * The file's bytes held in memory. It mostly appends; at the end the writer goes back to fill in sizes, the
 * duration and the seek table, which overwrite bytes already held.
 */
export class WrittenBytes {
  private readonly parts: Uint8Array[] = [];
  private readonly starts: number[] = [];
  private end = 0;

  get size(): number {
    return this.end;
  }

  write(data: Uint8Array, position: number): void {
    if (position > this.end) this.append(new Uint8Array(position - this.end));
    let at = position;
    let from = 0;
    let i = this.partAt(at);
    while (from < data.length && at < this.end && i < this.parts.length) {
      const part = this.parts[i];
      const offset = at - this.starts[i];
      const n = Math.min(part.length - offset, data.length - from);
      part.set(data.subarray(from, from + n), offset);
      from += n;
      at += n;
      i++;
    }
    if (from < data.length) this.append(data.slice(from));
  }

  toBlob(type: string): Blob {
    return new Blob(this.parts as BlobPart[], { type });
  }

  private append(data: Uint8Array): void {
    this.parts.push(data);
    this.starts.push(this.end);
    this.end += data.length;
  }

  /** Index of the part holding byte `at` (binary search over the part starts). */
  private partAt(at: number): number {
    let lo = 0;
    let hi = this.parts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}

export class MemorySink implements ByteSink {
  readonly bytes = new WrittenBytes();
  write(data: Uint8Array, position: number): void {
    this.bytes.write(data, position);
  }
  async flush(): Promise<void> {}
  async close(): Promise<Recording> {
    return this.bytes.toBlob("video/webm");
  }
  /** Bytes in memory cannot be made whole again: nothing is kept. */
  async salvage(): Promise<Recording | null> {
    return null;
  }
  async recover(): Promise<string | null> {
    return null;
  }
  discard(): void {}
}

/** The host's take commands; the real ones by default, doubles in tests. */
export type TakeCommands = Pick<typeof hostTakes, "begin" | "write" | "finish" | "discard"> & Partial<Pick<typeof hostTakes, "recover">>;

/** Raw bytes per write command; their Base64 text stays below the host's limit of 4 MiB a message. */
export const TakeWriteBytes = 2 * 1024 * 1024;
/** Runs up to this size (sizes, the duration, the cues) are encoded at once: a few milliseconds at most. */
const EncodeAtOnceBytes = 256 * 1024;

/** Standard Base64 of a few bytes, on the page's thread. */
function smallToBase64(parts: readonly Uint8Array[]): string {
  let text = "";
  for (const part of parts) {
    for (let i = 0; i < part.length; i += 0x8000) text += String.fromCharCode(...part.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

interface Range {
  at: number;
  parts: Uint8Array[];
  length: number;
}

export class HostTakeSink implements ByteSink {
  private id: Promise<number> | null = null;
  private opened: number | null = null;
  private end = 0;
  private pending: Range[] = [];
  private failure: unknown = null;

  constructor(
    private readonly host: TakeCommands = hostTakes,
    private readonly kind: TakeKind = "recording",
  ) {}

  get size(): number {
    return this.end;
  }

  write(data: Uint8Array, position: number): void {
    this.end = Math.max(this.end, position + data.length);
    const last = this.pending[this.pending.length - 1];
    const copy = data.slice();
    if (last && last.at + last.length === position) {
      last.parts.push(copy);
      last.length += copy.length;
    } else {
      this.pending.push({ at: position, parts: [copy], length: copy.length });
    }
  }

  async flush(): Promise<void> {
    if (this.failure) throw this.failure;
    const ranges = this.pending;
    this.pending = [];
    // The host runs the page's file calls one after the other in the order they were made, so the writes
    // go out without waiting for each answer; a failure of any fails the flush.
    const writes: Promise<unknown>[] = [];
    try {
      const id = await this.open();
      for (const range of ranges) {
        if (range.length <= EncodeAtOnceBytes) {
          writes.push(this.host.write(id, range.at, smallToBase64(range.parts)));
          continue;
        }
        // Encoded by the browser's file reader, off the page's thread.
        const whole = new Blob(range.parts as BlobPart[]);
        for (let from = 0; from < whole.size; from += TakeWriteBytes) {
          const data = await sliceToBase64(whole.slice(from, Math.min(from + TakeWriteBytes, whole.size)));
          writes.push(this.host.write(id, range.at + from, data));
        }
      }
      await Promise.all(writes);
    } catch (error) {
      await Promise.allSettled(writes);
      this.failure = error;
      throw error;
    }
  }

  async close(): Promise<TakeFile> {
    await this.flush();
    const id = await this.open();
    const size = await this.host.finish(id, false);
    return { kind: "take", id, size };
  }

  async salvage(): Promise<TakeFile | null> {
    if (!this.id) return null;
    const id = await this.id;
    const size = await this.host.finish(id, true);
    if (size > 0) return { kind: "take", id, size };
    this.discard();
    return null;
  }

  async recover(): Promise<string | null> {
    this.pending = [];
    if (!this.id || !this.host.recover) return null;
    const id = await this.id;
    this.failure ??= new Error("the recording was given up");
    return this.host.recover(id);
  }

  discard(): void {
    this.pending = [];
    void this.id?.then((id) => this.host.discard(id)).catch(() => undefined);
  }

  get takeId(): number | null {
    return this.opened;
  }

  private open(): Promise<number> {
    if (!this.id) {
      this.id = this.host.begin(this.kind);
      this.id.then(
        (id) => (this.opened = id),
        () => undefined,
      );
    }
    return this.id;
  }
}

/** Inside the host the take goes to disk as it is made; elsewhere it is held until it is whole. */
export function openTakeSink(kind: TakeKind = "recording"): ByteSink {
  return hostBridge() ? new HostTakeSink(hostTakes, kind) : new MemorySink();
}
