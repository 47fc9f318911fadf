// Reads the mix as plain samples straight from the audio graph, on the graph's own thread: a track
// processor on the page's thread drops the oldest sound whenever it is read late (a busy machine), which
// leaves holes of most of every second in a recording. Here the samples queue as messages, nothing is
// dropped, and their times come from the sample count, so the sound runs on without gaps.
//
// The graph's clock is not real time. Without a sound server the engine drives the graph from a timer of
// its own, and on a busy machine that timer skips the turns it missed: the graph renders fewer samples
// than the time that passed (a tenth fewer under load), so a take timed by its samples alone falls
// further behind its pictures each second. The tap therefore holds the sample count to the wall clock on
// the graph's thread: where real time has run ahead of the samples, it writes that stretch as silence.

import { fromWallClock } from "./mediaClock";

/** The graph node a mix track is made from, by track: the mixer registers its own. */
const taps = new WeakMap<MediaStreamTrack, { ctx: AudioContext; node: AudioNode }>();

/** Makes `track` readable through a tap on `node` of `ctx` (the node that feeds the track). */
export function registerMixNode(track: MediaStreamTrack, ctx: AudioContext, node: AudioNode): void {
  taps.set(track, { ctx, node });
}

export function mixNodeOf(track: MediaStreamTrack): { ctx: AudioContext; node: AudioNode } | null {
  return taps.get(track) ?? null;
}

const ProcessorName = "zentu-mix-tap";
/** Frames per message: 40 ms at 48 kHz. */
const BatchFrames = 1920;
const Channels = 2;
/** Real time the samples may trail by before the gap is written as silence, ms: a timer-driven graph
 *  renders in bursts a turn or two late without losing anything. */
const FillAfterMs = 60;
/** What a fill leaves of the lag, ms, so a late burst that still comes is not pushed ahead of real time. */
const FillLeavesMs = 20;
/** A lag shorter than this is written a little at a time, ms at most per stretch, with as much sound
 *  between: no hole in the sound lasts as long as the graph's stall did. A longer lag is written whole. */
const FillSpreadMs = 40;
const WholeFillMs = 1000;
/** How long a sync waits for the graph's thread to answer, ms (a suspended graph may not). */
const SyncWaitMs = 500;

// Runs on the audio thread: collects render quanta into batches, posted with their buffers moved, and
// writes silence where the graph fell behind the wall clock (the one clock that thread has; the page puts
// its readings on the media clock). Frame numbers count the tap's own stream, silence included; `start`
// gives the wall time (ms) of its frame 0.
export const ProcessorSource = `
class MixTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.on = true;
    this.fill = 0;
    this.written = 0;
    this.from = 0;
    this.wall0 = null;
    this.sinceFill = Infinity;
    this.batch = this.fresh();
    this.port.onmessage = (e) => {
      if (e.data === "stop") this.on = false;
      else if (e.data && typeof e.data.sync === "number") {
        this.catchUp(true);
        this.send();
        this.port.postMessage({ synced: e.data.sync });
      }
    };
  }
  fresh() { return [new Float32Array(${BatchFrames}), new Float32Array(${BatchFrames})]; }
  catchUp(whole) {
    if (this.wall0 === null) return;
    const due = Math.floor(((Date.now() - this.wall0) * sampleRate) / 1000);
    const lag = due - this.written;
    if (lag * 1000 <= ${FillAfterMs} * sampleRate) return;
    let frames = lag - Math.round((${FillLeavesMs} * sampleRate) / 1000);
    if (!whole && lag * 1000 < ${WholeFillMs} * sampleRate) {
      if (this.sinceFill * 1000 < ${FillSpreadMs} * sampleRate) return;
      frames = Math.min(frames, Math.round((${FillSpreadMs} * sampleRate) / 1000));
    }
    this.send();
    this.sinceFill = 0;
    this.port.postMessage({ from: this.written, frames, silent: true });
    this.written += frames;
  }
  send() {
    if (this.fill === 0) return;
    const batch = this.batch;
    this.port.postMessage({ from: this.from, frames: this.fill, channels: batch }, batch.map((b) => b.buffer));
    this.batch = this.fresh();
    this.fill = 0;
  }
  process(inputs) {
    if (!this.on) return false;
    if (this.wall0 === null) {
      this.wall0 = Date.now();
      this.port.postMessage({ start: this.wall0 });
    } else this.catchUp(false);
    const input = inputs[0] || [];
    const n = input.length ? input[0].length : 128;
    for (let c = 0; c < ${Channels}; c++) {
      const from = input.length ? input[Math.min(c, input.length - 1)] : null;
      if (from) this.batch[c].set(from.subarray(0, Math.min(n, ${BatchFrames} - this.fill)), this.fill);
    }
    if (this.fill === 0) this.from = this.written;
    this.fill += n;
    this.written += n;
    this.sinceFill += n;
    if (this.fill >= ${BatchFrames}) this.send();
    return true;
  }
}
registerProcessor("${ProcessorName}", MixTap);
`;

const loaded = new WeakMap<AudioContext, Promise<void>>();

function loadProcessor(ctx: AudioContext): Promise<void> {
  let load = loaded.get(ctx);
  if (!load) {
    const url = URL.createObjectURL(new Blob([ProcessorSource], { type: "text/javascript" }));
    load = ctx.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url));
    loaded.set(ctx, load);
  }
  return load;
}

/** Whether the mix of this track can be read through a tap here. */
export function canTap(track: MediaStreamTrack): boolean {
  const tap = mixNodeOf(track);
  return !!tap && typeof AudioWorkletNode === "function" && !!tap.ctx.audioWorklet && typeof AudioData === "function";
}

/** What the graph's thread posts: the wall time of frame 0, a batch of samples, a stretch of silence, or
 *  the answer to a sync. */
export type TapMessage =
  | { start: number }
  | { from: number; frames: number; channels: Float32Array[] }
  | { from: number; frames: number; silent: true }
  | { synced: number };

/**
 * Hands the mix on as `AudioData` until stopped, timed in microseconds of the media clock: frame 0 at
 * the wall time the graph rendered it, the rest by their frame number, silence written by the graph's
 * thread included. `onError` hears of a tap that could not be set up.
 */
export class MixTap {
  private node: AudioWorkletNode | null = null;
  private stopped = false;
  /** Page time of frame 0, µs; null until the graph has rendered. */
  private origin: number | null = null;
  private syncs = 0;
  private readonly waiting = new Map<number, () => void>();

  constructor(
    private readonly ctx: AudioContext,
    private readonly source: AudioNode,
    private readonly onData: (data: AudioData) => void,
    private readonly onError: (error: unknown) => void,
  ) {}

  start(): void {
    loadProcessor(this.ctx).then(
      () => {
        if (this.stopped) return;
        const node = new AudioWorkletNode(this.ctx, ProcessorName, {
          numberOfInputs: 1,
          numberOfOutputs: 0,
          channelCount: Channels,
          channelCountMode: "explicit",
          channelInterpretation: "speakers",
        });
        node.port.onmessage = (e: MessageEvent<TapMessage>) => this.take(e.data);
        this.source.connect(node);
        this.node = node;
      },
      (error: unknown) => {
        if (!this.stopped) this.onError(error);
      },
    );
  }

  /**
   * Settles once everything the graph rendered up to now has been handed on, and the time it fell behind
   * written as silence; at once when the tap is not running, after a moment when its thread does not answer.
   */
  sync(): Promise<void> {
    const node = this.node;
    if (!node || this.stopped) return Promise.resolve();
    const id = ++this.syncs;
    return new Promise<void>((done) => {
      const timer = setTimeout(() => this.settle(id), SyncWaitMs);
      this.waiting.set(id, () => {
        clearTimeout(timer);
        done();
      });
      node.port.postMessage({ sync: id });
    });
  }

  stop(): void {
    this.stopped = true;
    for (const id of [...this.waiting.keys()]) this.settle(id);
    const node = this.node;
    this.node = null;
    if (!node) return;
    node.port.onmessage = null;
    node.port.postMessage("stop");
    try {
      this.source.disconnect(node);
    } catch {
      // already apart
    }
  }

  private settle(id: number): void {
    const done = this.waiting.get(id);
    this.waiting.delete(id);
    done?.();
  }

  private take(message: TapMessage): void {
    if ("synced" in message) {
      // Earlier batches came first (a port keeps its order): all before the sync is in.
      for (const id of [...this.waiting.keys()]) if (id <= message.synced) this.settle(id);
      return;
    }
    if (this.stopped) return;
    if ("start" in message) {
      this.origin = fromWallClock(message.start);
      return;
    }
    if (this.origin === null) return;
    const rate = this.ctx.sampleRate;
    const at = (frame: number) => this.origin! + Math.round((frame * 1_000_000) / rate);
    if ("silent" in message) {
      for (let done = 0; done < message.frames; done += BatchFrames) {
        const frames = Math.min(BatchFrames, message.frames - done);
        this.hand(at(message.from + done), frames, new Float32Array(frames * Channels));
      }
      return;
    }
    const { frames, from, channels } = message;
    const planes = new Float32Array(frames * channels.length);
    channels.forEach((plane, c) => planes.set(plane.subarray(0, frames), c * frames));
    this.hand(at(from), frames, planes);
  }

  private hand(timestamp: number, frames: number, planes: Float32Array<ArrayBuffer>): void {
    this.onData(
      new AudioData({
        format: "f32-planar",
        sampleRate: this.ctx.sampleRate,
        numberOfFrames: frames,
        numberOfChannels: Channels,
        timestamp,
        data: planes,
      }),
    );
  }
}
