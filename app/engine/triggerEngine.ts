// Decides when keys fire. The root feeds it what sensing reports (one call per frame, level sample,
// key press, head movement and clock tick); every call walks the whole key list once, in list order,
// and fires each key whose condition is met through one gate: the arming switch and the key's
// cooldown. Per-key memory lives under the key's id for the life of the page and is never pruned.
import { monotonicNow } from "./clock";
import type { Binding, Clock, ComboTrigger, FaceScores, FaceTrigger, GestureName } from "./types";

export interface ComboState {
  /** 0: waiting for the first gesture; 1: waiting for the second. */
  stage: 0 | 1;
  /** When the first gesture was complete. */
  firstAt: number;
  /** Consecutive counting frames of the gesture expected now. */
  held: number;
}

const noFire = (_binding: Binding): void => {};

/** How often the root calls `timerTick`, ms. */
export const TimerTickMs = 1000;
/**
 * How early a timer counts as due, ms. The platform's repeating timer lands a few ms either side of each
 * second: a period that must be wholly over would leave a key waiting a whole tick more whenever its tick
 * came a little early. A tick up to half a tick early is still the one nearest its beat.
 */
const TimerLeewayMs = TimerTickMs / 2;

/** A timer `elapsed` ms into a period of `periodMs` is due at this tick. */
function timerDue(elapsed: number, periodMs: number): boolean {
  return elapsed >= periodMs - TimerLeewayMs;
}

export class TriggerEngine {
  armed = true;
  onFire: (binding: Binding) => void = noFire;

  /** Consecutive counting frames of "gesture" and "face" keys (one map for both kinds). */
  readonly holds = new Map<string, number>();
  /** Time of the last automatic fire that passed the gate. */
  readonly lastFired = new Map<string, number>();
  /** Whether the previous level sample was at or above the key's threshold. */
  readonly audioWasAbove = new Map<string, boolean>();
  /** Start of the running period of an "interval" timer key. */
  readonly timerAnchors = new Map<string, number>();
  /** When each interval key last served a beat (fired, or was dropped by the gate). */
  private readonly timerBeatFired = new Map<string, number>();
  readonly comboStates = new Map<string, ComboState>();
  /** "after-recording-start" keys already handled in the current recording. */
  readonly firedAfterRecording = new Set<string>();

  private list: readonly Binding[] = [];
  // The list split by input, each in list order, made once per list: a frame then visits only the
  // keys it can concern (the records are never changed in place, so the split stays true).
  private byInput: InputLists = splitByInput([]);
  private recording = false;
  private recordingStart = 0;

  constructor(private readonly now: Clock = monotonicNow) {}

  /** The whole deck. Replaced whole; a walk in progress keeps the list it began with. */
  get bindings(): readonly Binding[] {
    return this.list;
  }
  set bindings(list: readonly Binding[]) {
    this.list = Array.isArray(list) ? list : [];
    this.byInput = splitByInput(this.list);
  }

  get recordingActive(): boolean {
    return this.recording;
  }
  get recordingStartedAt(): number {
    return this.recordingStart;
  }

  // ---- inputs -------------------------------------------------------------------------------

  /** One processed camera frame's best gesture, or null (score 0) when none is seen. */
  gestureFrame(name: GestureName | null | undefined, score: number): void {
    const list = this.byInput.gesture;
    const seen = typeof name === "string";
    for (let i = 0; i < list.length; i++) {
      const key = list[i];
      const trigger = key?.trigger;
      if (!trigger) continue;
      if (trigger.kind === "gesture") {
        if (key.enabled && seen && name === trigger.gesture && score >= trigger.minConfidence) {
          this.countFrame(key, trigger.holdFrames);
        } else {
          this.breakHold(key.id);
        }
      } else if (trigger.kind === "combo") {
        this.comboFrame(key, trigger, seen ? name : null, score);
      }
    }
  }

  /** One processed face frame's expression scores. */
  faceFrame(scores: FaceScores | null | undefined): void {
    const list = this.byInput.face;
    if (list.length === 0) return;
    // Read once per frame into plain numbers: a per-key read of the record would box each value.
    let smile = 0;
    let jawOpen = 0;
    let browRaise = 0;
    let pucker = 0;
    if (scores) {
      if (typeof scores.smile === "number") smile = scores.smile;
      if (typeof scores.jawOpen === "number") jawOpen = scores.jawOpen;
      if (typeof scores.browRaise === "number") browRaise = scores.browRaise;
      if (typeof scores.pucker === "number") pucker = scores.pucker;
    }
    for (let i = 0; i < list.length; i++) {
      const key = list[i];
      const trigger = key.trigger as FaceTrigger;
      const expression = trigger.expression;
      // Any name outside the four expressions reads 0.
      const value =
        expression === "smile"
          ? smile
          : expression === "jawOpen"
            ? jawOpen
            : expression === "browRaise"
              ? browRaise
              : expression === "pucker"
                ? pucker
                : 0;
      if (key.enabled && value >= trigger.minScore) {
        this.countFrame(key, trigger.holdFrames);
      } else {
        this.breakHold(key.id);
      }
    }
  }

  /** One detected head movement, "nod" or "shake". */
  headEvent(movement: string): void {
    const list = this.byInput.head;
    for (let i = 0; i < list.length; i++) {
      const key = list[i];
      const trigger = key?.trigger;
      if (trigger && trigger.kind === "head" && key.enabled && trigger.movement === movement) this.tryFire(key);
    }
  }

  /** One pressed key combination, as a combination text. Compared whole, with case. */
  keyDown(code: string): void {
    const list = this.byInput.hotkey;
    for (let i = 0; i < list.length; i++) {
      const key = list[i];
      const trigger = key?.trigger;
      if (trigger && trigger.kind === "hotkey" && key.enabled && trigger.code === code) this.tryFire(key);
    }
  }

  /** One loudness sample in dBFS. Keys fire on the rising edge through their threshold only. */
  audioLevel(db: number): void {
    const list = this.byInput.audio;
    for (let i = 0; i < list.length; i++) {
      const key = list[i];
      const trigger = key?.trigger;
      if (!trigger || trigger.kind !== "audio") continue;
      const above = db >= trigger.thresholdDb;
      const previous = this.audioWasAbove.get(key.id);
      const wasAbove = previous === true;
      // Disabled keys follow the level too, so enabling one mid-noise is no edge.
      if (previous !== above) this.audioWasAbove.set(key.id, above);
      if (key.enabled && above && !wasAbove) this.tryFire(key);
    }
  }

  /** The one-second tick: interval and after-recording-start timers. */
  timerTick(): void {
    const now = this.now();
    const list = this.byInput.timer;
    for (let i = 0; i < list.length; i++) {
      const key = list[i];
      const trigger = key?.trigger;
      if (!trigger || trigger.kind !== "timer" || !key.enabled) continue;
      const periodMs = trigger.seconds * 1000;
      if (trigger.mode === "interval") {
        const anchor = this.timerAnchors.get(key.id);
        if (anchor === undefined) {
          this.timerAnchors.set(key.id, now);
        } else if (timerDue(now - anchor, periodMs)) {
          // The anchor moves on whether or not the gate lets the fire through, by whole periods: to the
          // newest beat that has passed, or, for a tick a little early, to the beat just ahead. A late
          // tick so leaves the later beats where they were (the next tick serves the next beat, however
          // soon it comes), and one tick after a stall fires once for all the beats it missed.
          const passed = Math.floor((now - anchor) / periodMs);
          const beats = passed >= 1 ? passed : 1;
          this.timerAnchors.set(key.id, periodMs > 0 ? anchor + beats * periodMs : now);
          // Two fires never come closer than half a period: a tick late for one beat that is followed at once
          // by the tick of the next fires once for both (a toggle would otherwise undo itself).
          const last = this.timerBeatFired.get(key.id);
          if (last !== undefined && now - last < periodMs / 2) continue;
          this.timerBeatFired.set(key.id, now);
          this.tryFire(key);
        }
      } else {
        if (!this.recording || this.firedAfterRecording.has(key.id)) continue;
        if (timerDue(now - this.recordingStart, periodMs)) {
          // Marked before the gate: a dropped fire is not retried in this recording.
          this.firedAfterRecording.add(key.id);
          this.tryFire(key);
        }
      }
    }
  }

  /** At every change of the stage recording's state. */
  setRecording(on: boolean): void {
    this.recording = on === true;
    if (this.recording) {
      this.recordingStart = this.now();
      this.firedAfterRecording.clear();
    }
  }

  /** Fires a key at once, testing nothing and changing no memory. */
  testFire(binding: Binding): void {
    this.deliver(binding);
  }

  // ---- queries ------------------------------------------------------------------------------

  /** Milliseconds until the key may fire automatically again; never negative. */
  cooldownRemainingMs(binding: Binding): number {
    if (!binding) return 0;
    const last = this.lastFired.get(binding.id);
    if (last === undefined) return 0;
    const remaining = binding.cooldownMs - (this.now() - last);
    return remaining > 0 ? remaining : 0;
  }

  /** How far a timer key is through its wait, 0 to 1; null when it has none to show. */
  timerProgress(binding: Binding): number | null {
    const trigger = binding?.trigger;
    if (!trigger || trigger.kind !== "timer" || !binding.enabled) return null;
    const periodMs = trigger.seconds * 1000;
    let since: number;
    if (trigger.mode === "interval") {
      const anchor = this.timerAnchors.get(binding.id);
      if (anchor === undefined) return 0;
      since = this.now() - anchor;
    } else {
      if (!this.recording || this.firedAfterRecording.has(binding.id)) return null;
      since = this.now() - this.recordingStart;
    }
    if (Number.isNaN(periodMs)) return 0;
    // Full whenever the next tick fires the key; no wait at all is always due.
    if (periodMs <= 0 || timerDue(since, periodMs)) return 1;
    const progress = since / periodMs;
    return progress < 1 ? (progress > 0 ? progress : 0) : 1;
  }

  // ---- the gate and the steps ---------------------------------------------------------------

  private tryFire(key: Binding): void {
    if (!this.armed) return;
    const now = this.now();
    const last = this.lastFired.get(key.id);
    if (last !== undefined && now - last < key.cooldownMs) return;
    this.lastFired.set(key.id, now);
    this.deliver(key);
  }

  /** A failing `onFire` must not stop the walk or the caller; its error is still reported. */
  private deliver(key: Binding): void {
    try {
      this.onFire(key);
    } catch (error) {
      reportLater(error);
    }
  }

  private countFrame(key: Binding, holdFrames: number): void {
    const count = (this.holds.get(key.id) ?? 0) + 1;
    this.holds.set(key.id, count);
    // Equality only: a held gesture fires once, and a hold that is no whole number never fires.
    if (count === holdFrames) this.tryFire(key);
  }

  private breakHold(id: string): void {
    if (this.holds.get(id)) this.holds.set(id, 0);
  }

  private comboFrame(key: Binding, trigger: ComboTrigger, name: GestureName | null, score: number): void {
    if (!key.enabled) {
      this.comboStates.delete(key.id);
      return;
    }
    const now = this.now();
    let state = this.comboStates.get(key.id);
    if (!state) {
      state = { stage: 0, firstAt: 0, held: 0 };
      this.comboStates.set(key.id, state);
    }
    if (state.stage === 1 && now - state.firstAt > trigger.windowMs) {
      state.stage = 0;
      state.held = 0;
    }
    const expected = state.stage === 0 ? trigger.first : trigger.second;
    if (name !== null && name === expected && score >= trigger.minConfidence) {
      state.held++;
      if (state.held >= trigger.holdFrames) {
        if (state.stage === 0) {
          state.stage = 1;
          state.firstAt = now;
          state.held = 0;
        } else {
          state.stage = 0;
          state.held = 0;
          this.tryFire(key);
        }
      }
    } else if (name !== null) {
      state.held = 0;
    }
  }
}

interface InputLists {
  /** "gesture" and "combo" keys together: one frame serves both in list order. */
  gesture: Binding[];
  face: Binding[];
  head: Binding[];
  hotkey: Binding[];
  audio: Binding[];
  timer: Binding[];
}

function splitByInput(list: readonly Binding[]): InputLists {
  const lists: InputLists = { gesture: [], face: [], head: [], hotkey: [], audio: [], timer: [] };
  for (const key of list) {
    const kind: unknown = key && typeof key.trigger === "object" && key.trigger ? key.trigger.kind : undefined;
    if (kind === "gesture" || kind === "combo") lists.gesture.push(key);
    else if (kind === "face" || kind === "head" || kind === "hotkey" || kind === "audio" || kind === "timer")
      lists[kind].push(key);
    // Any other kind is matched by no input.
  }
  return lists;
}

function reportLater(error: unknown): void {
  const report = (globalThis as { reportError?: (e: unknown) => void }).reportError;
  if (typeof report === "function") {
    report(error);
  } else {
    setTimeout(() => {
      throw error;
    }, 0);
  }
}
