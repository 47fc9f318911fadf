// Writes encoded stage pieces as one WebM file with the muxer library: a complete file with its duration
// and cues, so players show its length and seek. Pieces are placed one after the other in time, so a clip
// made of the stream's first second and its last thirty runs on without a gap.
import {
  EncodedAudioPacketSource,
  EncodedPacket,
  EncodedVideoPacketSource,
  Output,
  StreamTarget,
  type StreamTargetChunk,
  WebMOutputFormat,
} from "mediabunny";
import type { EncodedFrame, StageCodecs, StagePiece } from "./stageEncoder";

/**
 * The file's bytes as the muxer writes them. It mostly appends; at the end it goes back to fill in sizes,
 * the duration and the seek table, which overwrite bytes already held.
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
    // Overwrite what is already held, part by part.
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

const WriteChunkBytes = 4 * 1024 * 1024;

/**
 * Muxes `pieces`, in order, into one WebM file. Each piece is shifted to begin where the previous one
 * ended; a piece whose frames were never given a decoder config is not written.
 */
export async function writeWebm(codecs: StageCodecs, pieces: Iterable<StagePiece>): Promise<Blob> {
  if (!codecs.video) throw new Error("no video was encoded");
  const bytes = new WrittenBytes();
  const sink = new WritableStream<StreamTargetChunk>({
    write: (chunk) => bytes.write(chunk.data, chunk.position),
  });
  const output = new Output({
    format: new WebMOutputFormat(),
    target: new StreamTarget(sink, { chunked: true, chunkSize: WriteChunkBytes }),
  });
  const video = new EncodedVideoPacketSource(codecs.video.codec.startsWith("vp09") ? "vp9" : "vp8");
  // No frame rate is given: the muxer would snap times to it, and the stage delivers frames unevenly.
  output.addVideoTrack(video);
  let audio: EncodedAudioPacketSource | null = null;
  if (codecs.audio) {
    audio = new EncodedAudioPacketSource("opus");
    output.addAudioTrack(audio);
  }
  await output.start();
  let cursor = 0;
  let firstVideo = true;
  let firstAudio = true;
  // The file counts time in milliseconds: each track's frames keep at least one apart, or players and
  // decoders see time standing still or running back.
  const last = { video: -Infinity, audio: -Infinity };
  for (const piece of pieces) {
    const shift = cursor - piece.start;
    for (const frame of piece.frames) {
      const at = Math.max(frame.timestamp + shift, last[frame.track] + 1000);
      last[frame.track] = at;
      const packet = toPacket(frame, at);
      if (frame.track === "video") {
        await video.add(packet, firstVideo ? { decoderConfig: codecs.video } : undefined);
        firstVideo = false;
      } else if (audio && codecs.audio) {
        await audio.add(packet, firstAudio ? { decoderConfig: codecs.audio } : undefined);
        firstAudio = false;
      }
    }
    cursor += piece.end - piece.start;
  }
  await output.finalize();
  return bytes.toBlob("video/webm");
}

function toPacket(frame: EncodedFrame, atUs: number): EncodedPacket {
  return new EncodedPacket(frame.data, frame.key ? "key" : "delta", Math.round(atUs / 1000) / 1000, frame.duration / 1e6);
}
