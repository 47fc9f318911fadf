// Writes encoded stage pieces as one WebM file with the muxer library, a piece at a time: each piece is a
// cluster, sent to the sink as soon as the piece is added, and at the end the cues, the duration and the sizes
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

/**
 * What closing the muxer's open cluster works on, inside the library's Matroska muxer (as of 1.66). The
 * muxer writes a cluster out only when the first block of the next one passes its interleaver, which also
 * holds blocks back while any track has none queued, so by itself a piece reaches the file only once the
 * piece after it has been added. The library has no call for this; `closeCluster` is the one place that
 * reaches in, and only after `clusterMuxerOf` found every part it needs.
 */
interface ClusterMuxer {
  mutex: { acquire(): Promise<() => void> };
  allTracksAreKnown(): boolean;
  interleaveChunks(isFinalCall: boolean): Promise<void>;
  writeCurrentCluster(): void;
  currentClusterBlocks: unknown[];
  currentClusterStartMsTimestamp: number | null;
  currentClusterMaxMsTimestamp: number | null;
  writer: { flush(): Promise<void> };
}

/** The output's muxer when it is as `closeCluster` expects, else null (clusters are then the muxer's own). */
function clusterMuxerOf(output: Output): ClusterMuxer | null {
  const m = (output as unknown as { _muxer?: Partial<ClusterMuxer> })._muxer;
  const fits =
    !!m &&
    typeof m.mutex?.acquire === "function" &&
    typeof m.allTracksAreKnown === "function" &&
    typeof m.interleaveChunks === "function" &&
    typeof m.writeCurrentCluster === "function" &&
    Array.isArray(m.currentClusterBlocks) &&
    "currentClusterStartMsTimestamp" in m &&
    "currentClusterMaxMsTimestamp" in m &&
    typeof m.writer?.flush === "function";
  return fits ? (m as ClusterMuxer) : null;
}

/**
 * Writes the open cluster out with every block still queued, and leaves none open, so the next block
 * begins a new one. Called only once a whole piece has been added: nothing added later lies before its
 * end. Does nothing while a track has given no block yet (the file's tracks are not written before).
 */
async function closeCluster(muxer: ClusterMuxer): Promise<void> {
  const release = await muxer.mutex.acquire();
  try {
    if (!muxer.allTracksAreKnown()) return;
    // As at the file's end: the queues are emptied in time order, without waiting for the other track.
    await muxer.interleaveChunks(true);
    if (muxer.currentClusterStartMsTimestamp === null || !muxer.currentClusterBlocks.length) return;
    muxer.writeCurrentCluster();
    muxer.currentClusterStartMsTimestamp = null;
    muxer.currentClusterMaxMsTimestamp = null;
    await muxer.writer.flush();
  } finally {
    release();
  }
}

export class WebmWriter {
  private readonly output: Output;
  /** The muxer whose cluster each piece closes, or null: a piece's cluster then goes out with the next. */
  private muxer: ClusterMuxer | null = null;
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
      // Each piece is a cluster of its own, closed once it is added (see `closeCluster`); where it cannot
      // be, every key frame (a piece, about a second) opens one, written as soon as the next one begins.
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
    // The muxer has its writer once started.
    this.muxer = clusterMuxerOf(this.output);
    if (!this.muxer) console.warn("[zentu] the muxer cannot close its clusters: each piece reaches the file with the next");
  }

  /**
   * Writes one piece after the ones before it, as a whole cluster, and (unless told not to: more pieces
   * follow at once) sends it on to the sink.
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
    await this.closePiece();
    if (!send) return;
    await writesDelivered();
    await this.sink.flush();
  }

  /** The piece just added goes out whole; should the muxer refuse, later pieces go out as it sees fit. */
  private async closePiece(): Promise<void> {
    if (!this.muxer) return;
    try {
      await closeCluster(this.muxer);
    } catch (error) {
      this.muxer = null;
      console.warn("[zentu] the muxer could not close a cluster: each piece reaches the file with the next", error);
    }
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
