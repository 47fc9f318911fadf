// Reads the mix as plain samples straight from the audio graph, on the graph's own thread: a track
// processor on the page's thread drops the oldest sound whenever it is read late (a busy machine), which
// leaves holes of most of every second in a recording. Here the samples queue as messages, nothing is
// dropped, and their times come from the sample count, so the sound runs on without gaps. The count is
// placed on the page's clock by the graph's own time, not by when the first message is read: on a busy
// page that comes late, and the whole take's sound would lag its pictures by as much.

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

// Runs on the audio thread; collects render quanta into batches and posts them with their buffers moved.
const ProcessorSource = `
class MixTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.on = true;
    this.fill = 0;
    this.from = 0;
    this.batch = this.fresh();
    this.port.onmessage = (e) => { if (e.data === "stop") this.on = false; };
  }
  fresh() { return [new Float32Array(${BatchFrames}), new Float32Array(${BatchFrames})]; }
  process(inputs) {
    if (!this.on) return false;
    const input = inputs[0] || [];
    const n = input.length ? input[0].length : 128;
    for (let c = 0; c < ${Channels}; c++) {
      const from = input.length ? input[Math.min(c, input.length - 1)] : null;
      if (from) this.batch[c].set(from.subarray(0, Math.min(n, ${BatchFrames} - this.fill)), this.fill);
    }
    if (this.fill === 0) this.from = currentFrame;
    this.fill += n;
    if (this.fill >= ${BatchFrames}) {
      const batch = this.batch;
      this.port.postMessage({ frames: this.fill, from: this.from, channels: batch }, batch.map((b) => b.buffer));
      this.batch = this.fresh();
      this.fill = 0;
    }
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

interface Batch {
  frames: number;
  /** The graph's frame count at the batch's first sample. */
  from: number;
  channels: Float32Array[];
}

/**
 * Hands the mix on as `AudioData` until stopped, timed in microseconds of the page's clock
 * (`performance.now()`): the first batch at the moment the graph rendered it, the rest by the samples
 * counted since. `onError` hears of a tap that could not be set up.
 */
export class MixTap {
  private node: AudioWorkletNode | null = null;
  private stopped = false;
  private samples = 0;
  /** Page time of the first sample handed on, µs. */
  private origin: number | null = null;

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
        node.port.onmessage = (e: MessageEvent<Batch>) => this.take(e.data);
        this.source.connect(node);
        this.node = node;
      },
      (error: unknown) => {
        if (!this.stopped) this.onError(error);
      },
    );
  }

  stop(): void {
    this.stopped = true;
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

  private take({ frames, from, channels }: Batch): void {
    if (this.stopped) return;
    const rate = this.ctx.sampleRate;
    if (this.origin === null) {
      // The graph's time runs on while the message waits: how far it is past the batch is how long ago
      // the batch was rendered.
      const ago = Math.max(0, this.ctx.currentTime - from / rate) * 1000;
      this.origin = Math.round((performance.now() - ago) * 1000);
    }
    const planes = new Float32Array(frames * channels.length);
    channels.forEach((plane, c) => planes.set(plane.subarray(0, frames), c * frames));
    const timestamp = this.origin + Math.round((this.samples * 1_000_000) / rate);
    this.samples += frames;
    this.onData(
      new AudioData({
        format: "f32-planar",
        sampleRate: this.ctx.sampleRate,
        numberOfFrames: frames,
        numberOfChannels: channels.length,
        timestamp,
        data: planes,
      }),
    );
  }
}
