// The page's one audio graph: the microphone behind a mute gain plus every sound effect, mixed into one track
// for the recording, the replay buffer and the live preview. Sound effects also go to the speakers.
import { registerMixNode } from "../output/mixTap";

type SinkContext = AudioContext & { setSinkId?: (id: string) => Promise<void> };

/**
 * How far ahead the graph renders, s. Without an output device the engine renders the graph on a timer
 * that drops every turn it is late for; at the shortest buffer (10 ms) a busy machine makes it miss up to
 * a quarter of them, and the mix loses that much. Turns of 100 ms are not missed (the graph kept to real
 * time under a load of six times the cores, where 50 ms kept to 99 %), for sound effects that reach the
 * speakers 90 ms later; the recordings are timed by real time and do not lag.
 */
export const MixLatencySeconds = 0.1;

export class AudioMixer {
  readonly ctx: AudioContext;
  readonly mixDest: MediaStreamAudioDestinationNode;
  readonly micGain: GainNode;
  /** Everything of the mix meets here before the track; the recorders read their sound from it. */
  readonly mixBus: GainNode;
  /** Decoded sounds by address, failed loads included, for the page's life. */
  readonly buffers = new Map<string, Promise<AudioBuffer>>();
  micSource: MediaStreamAudioSourceNode | null = null;
  onMicMuted: (muted: boolean) => void = () => {};

  constructor(ctx: AudioContext = new AudioContext({ latencyHint: MixLatencySeconds })) {
    this.ctx = ctx;
    this.mixDest = ctx.createMediaStreamDestination();
    this.micGain = ctx.createGain();
    this.micGain.gain.value = 1;
    this.mixBus = ctx.createGain();
    this.micGain.connect(this.mixBus);
    this.mixBus.connect(this.mixDest);
    const track = this.mixDest.stream.getAudioTracks()[0];
    if (track) registerMixNode(track, ctx, this.mixBus);
  }

  /** Whether audio contexts here can choose their output device (newer engines only). */
  static get canSetOutputDevice(): boolean {
    return typeof AudioContext !== "undefined" && typeof (AudioContext.prototype as SinkContext).setSinkId === "function";
  }

  get micMuted(): boolean {
    return this.micGain.gain.value === 0;
  }

  get mixTrack(): MediaStreamTrack {
    return this.mixDest.stream.getAudioTracks()[0];
  }

  /** Takes a new microphone stream; the previous source is cut from everything it fed (mute gain and meter). */
  attachMic(stream: MediaStream): void {
    if (stream.getAudioTracks().length === 0) return;
    if (this.micSource) {
      try {
        this.micSource.disconnect();
      } catch {
        // already disconnected
      }
    }
    this.micSource = this.ctx.createMediaStreamSource(stream);
    this.micSource.connect(this.micGain);
  }

  setMicMuted(command: string): void {
    const muted = command === "toggle" ? !this.micMuted : command === "mute";
    this.micGain.gain.value = muted ? 0 : 1;
    this.onMicMuted(muted);
  }

  /** Moves the speakers of this graph to a device ("" = the system default) where the engine allows it. */
  async setOutputDevice(deviceId: string): Promise<void> {
    const ctx = this.ctx as SinkContext;
    if (typeof ctx.setSinkId !== "function") return;
    await ctx.setSinkId(deviceId);
  }

  async resume(): Promise<void> {
    if (this.ctx.state === "suspended") await this.ctx.resume();
  }

  /** Plays a sound to the speakers and into the mix; finishes when it has started. */
  async playSfx(url: string, volume: number): Promise<void> {
    await this.resume();
    let load = this.buffers.get(url);
    if (!load) {
      load = this.decode(url);
      // Awaited just below, where a failure reaches the runner's log; this only keeps the cached copy quiet.
      load.catch(() => undefined);
      this.buffers.set(url, load);
    }
    const buffer = await load;
    const player = this.ctx.createBufferSource();
    player.buffer = buffer;
    const gain = this.ctx.createGain();
    gain.gain.value = volume;
    player.connect(gain);
    gain.connect(this.ctx.destination);
    gain.connect(this.mixBus);
    player.start();
  }

  private async decode(url: string): Promise<AudioBuffer> {
    const reply = await fetch(url);
    const bytes = await reply.arrayBuffer();
    return this.ctx.decodeAudioData(bytes);
  }
}
