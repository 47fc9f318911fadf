// What the running modules feed back while the page lives: each camera frame's gesture and hand, the
// microphone's level, the keys that fire, and the deck's cooldowns and timers, polled for the keys.
import type { Binding } from "../engine/types";
import type { GestureResult } from "../sensing/gestureTracker";
import type { LiveServices } from "./liveServices";
import type { LiveStore, LiveSnapshot, StateSlice, TriggerLogEntry } from "./liveState";
import { resumeAudio, type ModuleWiring } from "./moduleWiring";

const PillIntervalMs = 150;
const DeckPollMs = 400;
const CoolingShownAboveMs = 250;
const LogRows = 5;

type FeedFields = "gesturePill" | "micLevelDb" | "firedTicks" | "triggerLog" | "cooldowns" | "timerProgress";

export class LiveFeed {
  private readonly feed: StateSlice<FeedFields>;
  private poll: ReturnType<typeof setInterval> | null = null;
  private lastPillAt = 0;
  private logCounter = 0;
  private landmarks: GestureResult["landmarks"] = [];

  /** `keys` is the deck as the core holds it. */
  constructor(
    store: LiveStore,
    private readonly services: Pick<LiveServices, "now">,
    private readonly wiring: ModuleWiring,
    private readonly keys: () => readonly Binding[],
  ) {
    this.feed = store.slice("gesturePill", "micLevelDb", "firedTicks", "triggerLog", "cooldowns", "timerProgress");
  }

  /** The deck poll, for the keys' cooldowns and timers. */
  start(): void {
    if (this.poll === null) this.poll = setInterval(() => this.pollDeck(), DeckPollMs);
  }

  stop(): void {
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }

  /** The hand landmarks of the last processed camera frame, for the gesture recorder. */
  latestLandmarks = (): GestureResult["landmarks"] => this.landmarks;

  /** A fire the user asked for, as if its trigger had come. */
  manualFire = (key: Binding): void => {
    const modules = this.wiring.modules;
    if (!modules) return;
    resumeAudio(modules.audio);
    modules.engine.testFire(key);
  };

  onFrame(result: GestureResult): void {
    const modules = this.wiring.modules;
    if (!modules) return;
    modules.engine.gestureFrame(result.name, result.score);
    modules.compositor.setLandmarks(result.landmarks);
    this.landmarks = result.landmarks;
    const now = this.services.now();
    // The pill follows at its own pace, and only when what it shows changed.
    if (now - this.lastPillAt > PillIntervalMs) {
      this.lastPillAt = now;
      const pill = this.feed.read().gesturePill;
      if (pill.name !== result.name || Math.round(pill.score * 100) !== Math.round(result.score * 100)) {
        this.feed.write({ gesturePill: { name: result.name, score: result.score } });
      }
    }
  }

  onLevel(db: number): void {
    this.wiring.modules?.engine.audioLevel(db);
    const rounded = Math.round(db);
    if (rounded !== this.feed.read().micLevelDb) this.feed.write({ micLevelDb: rounded });
  }

  /** The key flashes and the trigger log gains a row (the newest first). */
  onFire(key: Binding): void {
    const { firedTicks: ticks, triggerLog } = this.feed.read();
    this.logCounter += 1;
    const entry: TriggerLogEntry = { key: this.logCounter, name: key.name, time: new Date().toLocaleTimeString() };
    this.feed.write({
      firedTicks: new Map(ticks).set(key.id, (ticks.get(key.id) ?? 0) + 1),
      triggerLog: [entry, ...triggerLog].slice(0, LogRows),
    });
  }

  private pollDeck(): void {
    const modules = this.wiring.modules;
    if (!modules) return;
    const cooling = new Map<string, number>();
    const progress = new Map<string, number>();
    for (const key of this.keys()) {
      const left = modules.engine.cooldownRemainingMs(key);
      if (left > CoolingShownAboveMs) cooling.set(key.id, left);
      const p = modules.engine.timerProgress(key);
      if (p !== null && p !== undefined) progress.set(key.id, p);
    }
    // Empty maps are not replaced by new empty ones, so a quiet deck changes nothing on screen.
    const { cooldowns, timerProgress } = this.feed.read();
    const patch: Partial<Pick<LiveSnapshot, FeedFields>> = {};
    if (!(cooldowns.size === 0 && cooling.size === 0)) patch.cooldowns = cooling;
    if (!(timerProgress.size === 0 && progress.size === 0)) patch.timerProgress = progress;
    if (Object.keys(patch).length > 0) this.feed.write(patch);
  }
}
