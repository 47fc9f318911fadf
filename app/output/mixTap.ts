// Reads the mix as plain samples straight from the audio graph, on the graph's own thread: a track
// processor on the page's thread drops the oldest sound whenever it is read late (a busy machine), which
// leaves holes of most of every second in a recording. Here the samples queue as messages, nothing is
// dropped, and their times come from the sample count, so the sound runs on without gaps.
//
// The graph's clock is not real time. Without a sound server the engine drives the graph from a timer of
// its own, and on a busy machine that timer skips the turns it missed: the graph renders fewer samples
// than the time that passed (a tenth fewer under load), so a take timed by its samples alone falls
// further behind its pictures each second. The tap therefore holds the sample count to the page's
// monotonic clock, which the page posts to the graph's thread many times a second (that thread has no
// clock of its own but the wall clock, which a time sync or the user can step): where real time has run
// ahead of the samples, it writes that stretch as silence.

import { mediaNow } from "./mediaClock";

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
/** How often the page tells the graph's thread its clock, ms: well inside the lag that starts a fill. */
const ClockEveryMs = 20;
/** How far past the page's newest reading the graph's thread counts on by the frames it renders, ms. The
 *  graph renders ahead in bursts (refilling its output buffer after a stall): counted on for longer, a
 *  burst just after a reading that the busy page follows late would be taken for time that passed, and
 *  place the sound after its pictures. Past this, the thread waits for the next reading. */
const CountOnMs = 2 * ClockEveryMs;

// Runs on the audio thread: collects render quanta into batches, posted with their buffers moved, and
// writes silence where the graph fell behind the page's clock, as it renders again (a stall is written
// whole when it ends) and at a sync. The page's readings come as messages; between two, the page's time
// is the newest reading moved on by the graph's frames since it came, by `CountOnMs` at most: a time
// that lags only delays a fill, one that runs ahead would shift all later sound. Frame numbers count the
// tap's own stream, silence included; `start` gives the page time (ms) of its frame 0.
export const ProcessorSource = `
const graphFrame = () => (typeof currentFrame === "number" ? currentFrame : 0);
class MixTap extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.on = true;
    this.fill = 0;
    this.written = 0;
    this.from = 0;
    this.time0 = null;
    this.sinceFill = Infinity;
    this.clock = null;
    this.clockFrame = 0;
    const given = options && options.processorOptions;
    if (given && typeof given.now === "number" && Number.isFinite(given.now)) this.read(given.now);
    this.batch = this.fresh();
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m === "stop") this.on = false;
      else if (m && typeof m.now === "number" && Number.isFinite(m.now)) {
        this.read(m.now);
        if (typeof m.sync === "number") {
          this.catchUp(true);
          this.send();
          this.port.postMessage({ synced: m.sync });
        }
      }
    };
  }
  fresh() { return [new Float32Array(${BatchFrames}), new Float32Array(${BatchFrames})]; }
  read(now) {
    this.clock = now;
    this.clockFrame = graphFrame();
  }
  pageNow() { return this.clock + Math.min(${CountOnMs}, (Math.max(0, graphFrame() - this.clockFrame) * 1000) / sampleRate); }
  catchUp(whole) {
    if (this.time0 === null) return;
    const due = Math.floor(((this.pageNow() - this.time0) * sampleRate) / 1000);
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
    // Nothing is taken before the page's clock is known: it could not be placed.
    if (this.clock === null) return true;
    if (this.time0 === null) {
      this.time0 = this.pageNow();
      this.port.postMessage({ start: this.time0 });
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

/** What the graph's thread posts: the page time (ms) of frame 0, a batch of samples, a stretch of silence,
 *  or the answer to a sync. */
export type TapMessage =
  | { start: number }
  | { from: number; frames: number; channels: Float32Array[] }
  | { from: number; frames: number; silent: true }
  | { synced: number };

/**
 * Hands the mix on as `AudioData` until stopped, timed in microseconds of the media clock: frame 0 at
 * the time the graph rendered it, the rest by their frame number, silence written by the graph's thread
 * included. `onError` hears of a tap that could not be set up.
 */
export class MixTap {
  private node: AudioWorkletNode | null = null;
  private clockTimer: ReturnType<typeof setInterval> | null = null;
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
          processorOptions: { now: mediaNow() },
        });
        node.port.onmessage = (e: MessageEvent<TapMessage>) => this.take(e.data);
        this.source.connect(node);
        this.node = node;
        this.clockTimer = setInterval(() => node.port.postMessage({ now: mediaNow() }), ClockEveryMs);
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
      node.port.postMessage({ sync: id, now: mediaNow() });
    });
  }

  stop(): void {
    this.stopped = true;
    for (const id of [...this.waiting.keys()]) this.settle(id);
    if (this.clockTimer !== null) clearInterval(this.clockTimer);
    this.clockTimer = null;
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
      this.origin = Math.round(message.start * 1000);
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
