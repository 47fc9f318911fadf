// Microphone loudness in dBFS, ten readings a second, measured ahead of the mix's mute switch.

export const LevelFloorDb = -100;
const WindowSize = 2048;
const PeriodMs = 100;

/** RMS of a block of samples in dBFS, never below the floor; no allocation. */
export function levelDb(samples: Float32Array): number {
  let sum = 0;
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i];
    sum += s * s;
  }
  const rms = samples.length ? Math.sqrt(sum / samples.length) : 0;
  const db = rms > 0 ? 20 * Math.log10(rms) : LevelFloorDb;
  return Math.max(LevelFloorDb, db);
}

export class LevelMeter {
  analyser: AnalyserNode | null = null;
  buf: Float32Array<ArrayBuffer> | null = null;
  timer: ReturnType<typeof setInterval> | null = null;
  private sources = new Set<AudioNode>();
  private onLevel: (db: number) => void = () => {};

  start(ctx: BaseAudioContext, source: AudioNode, onLevel: (db: number) => void): void {
    this.stop();
    this.onLevel = onLevel;
    const analyser = ctx.createAnalyser();
    analyser.fftSize = WindowSize;
    this.analyser = analyser;
    this.buf = new Float32Array(WindowSize);
    this.attach(source);
    this.timer = setInterval(() => this.read(), PeriodMs);
  }

  /** Adds a further input; inputs already attached stay. Does nothing before start. */
  attach(source: AudioNode): void {
    if (!this.analyser) return;
    source.connect(this.analyser);
    this.sources.add(source);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    const analyser = this.analyser;
    this.analyser = null;
    this.buf = null;
    if (analyser) {
      for (const s of this.sources) {
        try {
          s.disconnect(analyser);
        } catch {
          // the mixer already cut this source loose
        }
      }
      analyser.disconnect();
    }
    this.sources.clear();
    this.onLevel = () => {};
  }

  private read(): void {
    const { analyser, buf } = this;
    if (!analyser || !buf) return;
    analyser.getFloatTimeDomainData(buf);
    this.onLevel(levelDb(buf));
  }
}
