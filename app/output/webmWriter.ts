// Writes encoded stage pieces as one WebM file with the muxer library, a piece at a time: each piece's
// cluster goes to the sink as soon as it is complete, and at the end the cues, the duration and the sizes
// are written, so players show the file's length and seek. Pieces are placed one after the other in time,
// so a clip made of the stream's first second and its last thirty runs on without a gap.
import {
  EncodedAudioPacketSource,
  EncodedPacket,
  EncodedVideoPacketSource,
  Output,
  StreamTarget,
  type StreamTargetChunk,
  WebMOutputFormat,
} from "mediabunny";
import type { Recording } from "../storage/takeFile";
import type { EncodedFrame, StageCodecs, StagePiece } from "./pieceAssembly";
import { type ByteSink, MemorySink } from "./takeSink";

export { WrittenBytes } from "./takeSink";

/** Lets every queued write of the muxer's stream reach the sink (a task later, not throttled when hidden). */
function writesDelivered(): Promise<void> {
  if (typeof MessageChannel !== "function") return new Promise((done) => setTimeout(done, 0));
  return new Promise((done) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      done();
    };
    channel.port2.postMessage(null);
  });
}

export class WebmWriter {
  private readonly output: Output;
  private readonly video: EncodedVideoPacketSource;
  private audio: EncodedAudioPacketSource | null = null;
  private cursor = 0;
  private firstVideo = true;
  private firstAudio = true;
  private soundOver = false;
  // The file counts time in milliseconds: each track's frames keep at least one apart, or players and
  // decoders see time standing still or running back.
  private readonly last = { video: -Infinity, audio: -Infinity };

  /** The tracks are fixed here: video, and sound when its decoder config is known. */
  constructor(
    private readonly codecs: StageCodecs,
    readonly sink: ByteSink,
  ) {
    if (!codecs.video) throw new Error("no video was encoded");
    const target = new WritableStream<StreamTargetChunk>({ write: (chunk) => sink.write(chunk.data, chunk.position) });
    this.output = new Output({
      // Every key frame (a piece, about a second) opens a cluster, written as soon as the next one begins.
      format: new WebMOutputFormat({ minimumClusterDuration: 0.4 }),
      target: new StreamTarget(target),
    });
    this.video = new EncodedVideoPacketSource(codecs.video.codec.startsWith("vp09") ? "vp9" : "vp8");
    // No frame rate is given: the muxer would snap times to it, and the stage delivers frames unevenly.
    this.output.addVideoTrack(this.video);
    if (codecs.audio) {
      this.audio = new EncodedAudioPacketSource("opus");
      this.output.addAudioTrack(this.audio);
    }
  }

  /** The sound track was ended early (the sound was lost): no more sound is written to this file. */
  get soundEnded(): boolean {
    return this.soundOver;
  }

  get hasSound(): boolean {
    return this.audio !== null;
  }

  async start(): Promise<void> {
    await this.output.start();
  }

  /**
   * Writes one piece after the ones before it, and (unless told not to: more pieces follow at once) sends
   * what is complete on to the sink.
   */
  async add(piece: StagePiece, send = true): Promise<void> {
    const shift = this.cursor - piece.start;
    for (const frame of piece.frames) {
      if (frame.track === "audio" && (!this.audio || this.soundOver)) continue;
      const at = Math.max(frame.timestamp + shift, this.last[frame.track] + 1000);
      this.last[frame.track] = at;
      const packet = toPacket(frame, at);
      if (frame.track === "video") {
        await this.video.add(packet, this.firstVideo ? { decoderConfig: this.codecs.video! } : undefined);
        this.firstVideo = false;
      } else if (this.audio && this.codecs.audio) {
        await this.audio.add(packet, this.firstAudio ? { decoderConfig: this.codecs.audio } : undefined);
        this.firstAudio = false;
      }
    }
    this.cursor += piece.end - piece.start;
    if (!send) return;
    await writesDelivered();
    await this.sink.flush();
  }

  /** No more sound comes (it was lost): the pictures are written on without waiting for it. */
  endSound(): void {
    if (!this.audio || this.soundOver) return;
    this.soundOver = true;
    this.audio.close();
  }

  /** Writes the cues, the duration and the sizes, and hands the finished file on. */
  async finish(): Promise<Recording> {
    await this.output.finalize();
    await writesDelivered();
    return this.sink.close();
  }
}

/**
 * Muxes `pieces`, in order, into one WebM file (in memory unless a sink is given). Each piece is shifted
 * to begin where the previous one ended; a piece whose frames were never given a decoder config is not
 * written.
 */
export async function writeWebm(codecs: StageCodecs, pieces: Iterable<StagePiece>, sink: ByteSink = new MemorySink()): Promise<Recording> {
  const writer = new WebmWriter(codecs, sink);
  try {
    await writer.start();
    for (const piece of pieces) await writer.add(piece, false);
    return await writer.finish();
  } catch (error) {
    sink.discard();
    throw error;
  }
}

function toPacket(frame: EncodedFrame, atUs: number): EncodedPacket {
  return new EncodedPacket(frame.data, frame.key ? "key" : "delta", Math.round(atUs / 1000) / 1000, frame.duration / 1e6);
}
