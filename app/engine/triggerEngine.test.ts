import { describe, expect, it, vi } from "vitest";
import { TriggerEngine } from "./triggerEngine";
import type { Binding, FaceScores } from "./types";
import {
  audioKey,
  comboKey,
  faceKey,
  gestureKey,
  headKey,
  hotkeyKey,
  key,
  seededRandom,
  timerKey,
} from "./testKeys";

/** An engine on a hand-driven clock that records the ids it fires. */
function rig(list: Binding[] = []) {
  let now = 0;
  const engine = new TriggerEngine(() => now);
  const fired: string[] = [];
  engine.bindings = list;
  engine.onFire = (b) => fired.push(b.id);
  return {
    engine,
    fired,
    set: (ms: number) => void (now = ms),
    advance: (ms: number) => void (now += ms),
    get now() {
      return now;
    },
  };
}

const FRAME = 1000 / 30;
const noFace: FaceScores = { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 };

/** Feeds `count` frames of a gesture, one frame time apart, returning the frame numbers (1-based) that fired. */
function frames(r: ReturnType<typeof rig>, name: string | null, score: number, count: number): number[] {
  const at: number[] = [];
  for (let i = 1; i <= count; i++) {
    const before = r.fired.length;
    r.engine.gestureFrame(name, name === null ? 0 : score);
    if (r.fired.length > before) at.push(i);
    r.advance(FRAME);
  }
  return at;
}

describe("TriggerEngine with no keys", () => {
  it("does nothing for any input", () => {
    const r = rig();
    r.engine.gestureFrame("Thumb_Up", 1);
    r.engine.gestureFrame(null, 0);
    r.engine.faceFrame({ smile: 1, jawOpen: 1, browRaise: 1, pucker: 1 });
    r.engine.headEvent("nod");
    r.engine.keyDown("F8");
    r.engine.audioLevel(0);
    r.engine.timerTick();
    r.engine.setRecording(true);
    r.engine.timerTick();
    expect(r.fired).toEqual([]);
  });
});

describe("gesture keys", () => {
  it("fire once per hold, at exactly the hold's frame", () => {
    const r = rig([gestureKey("g")]);
    expect(frames(r, "Thumb_Up", 0.9, 8)).toEqual([5]);
  });

  it.each([
    { gapMs: 0, fires: [] as number[], why: "inside the cooldown: the whole new run is lost" },
    { gapMs: 2000, fires: [5], why: "2000 ms after the first fire" },
  ])("after a break, a new run counts from 1 ($why)", ({ gapMs, fires }) => {
    const r = rig([gestureKey("g")]);
    frames(r, "Thumb_Up", 0.9, 5); // fires at t = 4 frames
    const firstAt = r.engine.lastFired.get("g")!;
    frames(r, "Thumb_Up", 0.9, 3);
    frames(r, null, 0, 1);
    expect(r.engine.holds.get("g")).toBe(0);
    if (gapMs) r.set(firstAt + gapMs - 4 * FRAME); // the 5th frame of the new run lands at firstAt + gap
    expect(frames(r, "Thumb_Up", 0.9, 40)).toEqual(fires);
  });

  it.each([
    { score: 0.6, fires: [5] },
    { score: 0.59, fires: [] },
  ])("minConfidence is inclusive (score $score)", ({ score, fires }) => {
    const r = rig([gestureKey("g")]);
    expect(frames(r, "Thumb_Up", score, 6)).toEqual(fires);
    if (!fires.length) expect(r.engine.holds.get("g") ?? 0).toBe(0);
  });

  it("a lower score breaks a running hold", () => {
    const r = rig([gestureKey("g")]);
    frames(r, "Thumb_Up", 0.9, 4);
    frames(r, "Thumb_Up", 0.59, 1);
    expect(r.engine.holds.get("g")).toBe(0);
    expect(frames(r, "Thumb_Up", 0.9, 4)).toEqual([]);
  });

  it.each([
    { name: "Thumb_Down", why: "another gesture" },
    { name: "thumb_up", why: "the name in another case" },
    { name: null, why: "no gesture" },
  ])("$why breaks the hold", ({ name }) => {
    const r = rig([gestureKey("g")]);
    frames(r, "Thumb_Up", 0.9, 4);
    frames(r, name, 0.9, 1);
    expect(frames(r, "Thumb_Up", 0.9, 4)).toEqual([]);
    expect(frames(r, "Thumb_Up", 0.9, 1)).toEqual([1]);
  });

  it.each([
    { holdFrames: 1, fires: [1] },
    { holdFrames: 0, fires: [] },
    { holdFrames: -2, fires: [] },
    { holdFrames: 2.5, fires: [] },
  ])("holdFrames $holdFrames", ({ holdFrames, fires }) => {
    const r = rig([gestureKey("g", "Thumb_Up", holdFrames)]);
    expect(frames(r, "Thumb_Up", 0.9, 10)).toEqual(fires);
  });

  it("two keys on the same gesture fire in the same frame, in list order", () => {
    const r = rig([gestureKey("b"), gestureKey("a")]);
    expect(frames(r, "Thumb_Up", 0.9, 5)).toEqual([5]);
    expect(r.fired).toEqual(["b", "a"]);
  });

  it("a disabled key never counts; enabled mid-hold it counts from the next frame", () => {
    const off = gestureKey("g", "Thumb_Up", 5, { enabled: false });
    const r = rig([off]);
    expect(frames(r, "Thumb_Up", 0.9, 10)).toEqual([]);
    expect(r.engine.holds.get("g") ?? 0).toBe(0);
    r.engine.bindings = [{ ...off, enabled: true }];
    expect(frames(r, "Thumb_Up", 0.9, 5)).toEqual([5]);
  });

  it("custom gesture names match as whole texts", () => {
    const r = rig([gestureKey("c", "custom:abc", 2)]);
    frames(r, "custom:abcd", 0.9, 3);
    expect(r.fired).toEqual([]);
    expect(frames(r, "custom:abc", 0.9, 2)).toEqual([2]);
  });
});

describe("combo keys (Thumb_Up then Victory, hold 3, window 2000)", () => {
  it("fires when the second completes within the window, whatever lies between", () => {
    const r = rig([comboKey("c")]);
    frames(r, "Thumb_Up", 0.9, 3);
    expect(r.engine.comboStates.get("c")).toMatchObject({ stage: 1, held: 0 });
    const firstAt = r.engine.comboStates.get("c")!.firstAt;
    frames(r, null, 0, 20);
    r.set(firstAt + 2000 - 2 * FRAME); // third Victory frame exactly at the end of the window
    expect(frames(r, "Victory", 0.9, 3)).toEqual([3]);
    expect(r.engine.comboStates.get("c")).toMatchObject({ stage: 0, held: 0 });
  });

  it("does not fire when the second completes after the window; those frames count in stage 0", () => {
    const r = rig([comboKey("c")]);
    frames(r, "Thumb_Up", 0.9, 3);
    const firstAt = r.engine.comboStates.get("c")!.firstAt;
    r.set(firstAt + 2000 - FRAME);
    expect(frames(r, "Victory", 0.9, 3)).toEqual([]);
    // Frame 1 fell inside the window, frames 2 and 3 after it: back in stage 0, Victory is another gesture.
    expect(r.engine.comboStates.get("c")).toMatchObject({ stage: 0, held: 0 });
  });

  it.each([
    { lastVictoryAt: 2100, fires: ["c"], why: "exactly windowMs after the first completed" },
    { lastVictoryAt: 2100.5, fires: [], why: "just after the window" },
  ])("the window is inclusive at its end ($why)", ({ lastVictoryAt, fires }) => {
    const r = rig([comboKey("c")]);
    for (const t of [0, 50, 100]) {
      r.set(t);
      r.engine.gestureFrame("Thumb_Up", 0.9);
    }
    for (const t of [lastVictoryAt - 100, lastVictoryAt - 50, lastVictoryAt]) {
      r.set(t);
      r.engine.gestureFrame("Victory", 0.9);
    }
    expect(r.fired).toEqual(fires);
  });

  it("with first and second the same, one continuous hold of 2 x hold frames fires", () => {
    const r = rig([comboKey("c", "Open_Palm", "Open_Palm")]);
    expect(frames(r, "Open_Palm", 0.9, 8)).toEqual([6]);
  });

  it.each([
    { name: "Thumb_Down", score: 0.9, why: "another gesture" },
    { name: "Thumb_Up", score: 0.9, why: "the first gesture again" },
    { name: "Victory", score: 0.5, why: "the second below minConfidence" },
  ])("in stage 1, $why resets held but keeps the stage and its window", ({ name, score }) => {
    const r = rig([comboKey("c")]);
    frames(r, "Thumb_Up", 0.9, 3);
    const firstAt = r.engine.comboStates.get("c")!.firstAt;
    frames(r, "Victory", 0.9, 2);
    frames(r, name, score, 4);
    expect(r.engine.comboStates.get("c")).toEqual({ stage: 1, firstAt, held: 0 });
    expect(frames(r, "Victory", 0.9, 3)).toEqual([3]);
  });

  it("frames without a gesture keep a partial hold", () => {
    const r = rig([comboKey("c")]);
    frames(r, "Thumb_Up", 0.9, 2);
    frames(r, null, 0, 5);
    expect(frames(r, "Thumb_Up", 0.9, 1)).toEqual([]);
    expect(r.engine.comboStates.get("c")!.stage).toBe(1);
  });

  it("disabling in stage 1 deletes the state; enabled again it starts at stage 0", () => {
    const c = comboKey("c");
    const r = rig([c]);
    frames(r, "Thumb_Up", 0.9, 3);
    r.engine.bindings = [{ ...c, enabled: false }];
    frames(r, null, 0, 1);
    expect(r.engine.comboStates.has("c")).toBe(false);
    r.engine.bindings = [c];
    expect(frames(r, "Victory", 0.9, 3)).toEqual([]);
    expect(r.engine.comboStates.get("c")!.stage).toBe(0);
  });

  it.each([0, -1])("holdFrames %i completes each stage on its first counting frame", (holdFrames) => {
    const r = rig([comboKey("c", "Thumb_Up", "Victory", holdFrames)]);
    frames(r, "Thumb_Up", 0.9, 1);
    expect(frames(r, "Victory", 0.9, 1)).toEqual([1]);
  });

  it("returns to stage 0 even when the gate drops the fire", () => {
    const r = rig([comboKey("c")]);
    r.engine.armed = false;
    frames(r, "Thumb_Up", 0.9, 3);
    frames(r, "Victory", 0.9, 3);
    expect(r.fired).toEqual([]);
    expect(r.engine.comboStates.get("c")).toMatchObject({ stage: 0, held: 0 });
  });

  it("gesture and combo keys are served in list order within one frame", () => {
    const r = rig([comboKey("c", "Victory", "Victory", 1), gestureKey("g", "Victory", 2)]);
    frames(r, "Victory", 0.9, 2);
    expect(r.fired).toEqual(["c", "g"]);
  });
});

describe("face keys (smile, minScore 0.5)", () => {
  const smile = (v: number): FaceScores => ({ ...noFace, smile: v });
  const feed = (r: ReturnType<typeof rig>, s: FaceScores, n: number) => {
    const at: number[] = [];
    for (let i = 1; i <= n; i++) {
      const before = r.fired.length;
      r.engine.faceFrame(s);
      if (r.fired.length > before) at.push(i);
    }
    return at;
  };

  it("a score of exactly minScore counts", () => {
    const r = rig([faceKey("f")]);
    expect(feed(r, smile(0.5), 7)).toEqual([5]);
  });

  it("a frame without a face breaks the hold", () => {
    const r = rig([faceKey("f")]);
    feed(r, smile(0.9), 4);
    feed(r, noFace, 1);
    expect(r.engine.holds.get("f")).toBe(0);
    expect(feed(r, smile(0.9), 4)).toEqual([]);
  });

  it.each(["grin", "toString", "constructor"])("an expression outside the four (%s) reads as 0", (expression) => {
    const r = rig([faceKey("f", expression, 1, 0)]);
    // minScore 0: a value of 0 counts, so the key fires; any other reading would too, so use -0.5 below
    feed(r, { smile: 1, jawOpen: 1, browRaise: 1, pucker: 1 }, 1);
    expect(r.fired).toEqual(["f"]);
    const strict = rig([faceKey("f", expression, 1, 0.01)]);
    feed(strict, { smile: 1, jawOpen: 1, browRaise: 1, pucker: 1 }, 3);
    expect(strict.fired).toEqual([]);
  });

  it("shares the hold map with gesture keys: a kind change keeps the count", () => {
    const g = gestureKey("k", "Thumb_Up", 5);
    const r = rig([g]);
    frames(r, "Thumb_Up", 0.9, 3);
    r.engine.bindings = [{ ...g, trigger: { kind: "face", expression: "smile", minScore: 0.5, holdFrames: 5 } }];
    expect(feed(r, smile(0.9), 2)).toEqual([2]);
  });

  it("holdFrames that is no positive whole number never fires", () => {
    for (const holdFrames of [0, -1, 1.5]) {
      const r = rig([faceKey("f", "smile", holdFrames)]);
      expect(feed(r, smile(1), 10)).toEqual([]);
    }
  });
});

describe("head and hotkey keys", () => {
  it("every enabled matching head key fires, in list order", () => {
    const r = rig([headKey("a"), headKey("b", "shake"), headKey("c"), headKey("d", "nod", { enabled: false })]);
    r.engine.headEvent("nod");
    expect(r.fired).toEqual(["a", "c"]);
  });

  it.each([
    { code: "F8", fires: true },
    { code: "Ctrl+F8", fires: false },
    { code: "f8", fires: false },
    { code: "F", fires: false },
  ])("a key with code F8 and the text $code", ({ code, fires }) => {
    const r = rig([hotkeyKey("h")]);
    r.engine.keyDown(code);
    expect(r.fired).toEqual(fires ? ["h"] : []);
  });

  it("a disabled hotkey key does not fire", () => {
    const r = rig([hotkeyKey("h", "F8", { enabled: false })]);
    r.engine.keyDown("F8");
    expect(r.fired).toEqual([]);
  });
});

describe("audio keys (-15 dB, cooldown 2000)", () => {
  const samples = (r: ReturnType<typeof rig>, levels: number[]) => {
    const at: number[] = [];
    levels.forEach((db, i) => {
      const before = r.fired.length;
      r.engine.audioLevel(db);
      if (r.fired.length > before) at.push(i + 1);
      r.advance(100);
    });
    return at;
  };

  it.each([
    { levels: [-20, -10, -10, -20, -14], fires: [2], why: "the second edge is 300 ms later, inside the cooldown" },
    { levels: [-20, -15], fires: [2], why: "exactly the threshold counts as above" },
    { levels: [-10], fires: [1], why: "the first sample above is an edge" },
    { levels: [-16, -15.01, -20], fires: [], why: "never at the threshold" },
  ])("$levels: $why", ({ levels, fires }) => {
    expect(samples(rig([audioKey("a")]), levels)).toEqual(fires);
  });

  it("an edge after the cooldown fires again", () => {
    const r = rig([audioKey("a")]);
    samples(r, [-10, -20]);
    r.advance(2000);
    expect(samples(r, [-10])).toEqual([1]);
  });

  it("a key disabled while loud and enabled while still loud waits for the next edge", () => {
    const a = audioKey("a", -15, { enabled: false });
    const r = rig([a]);
    samples(r, [-10, -10]);
    r.engine.bindings = [{ ...a, enabled: true }];
    expect(samples(r, [-10, -10, -20, -5])).toEqual([4]);
  });
});

describe("timer keys", () => {
  const ticks = (r: ReturnType<typeof rig>, count: number, stepMs = 1000) => {
    const at: number[] = [];
    for (let i = 1; i <= count; i++) {
      r.advance(stepMs);
      const before = r.fired.length;
      r.engine.timerTick();
      if (r.fired.length > before) at.push(r.now);
    }
    return at;
  };

  it("an interval key anchors on its first tick and fires once the period has passed", () => {
    const r = rig([timerKey("t", "interval", 60, { cooldownMs: 0 })]);
    expect(ticks(r, 130)).toEqual([61000, 121000]);
  });

  it("a tick a little early still fires and the anchor stays on the period's beat; one over half a tick early does not", () => {
    const r = rig([timerKey("t", "interval", 60)]);
    r.set(0);
    r.engine.timerTick(); // anchor at 0
    r.set(59499);
    r.engine.timerTick();
    expect(r.fired).toEqual([]);
    r.set(59995);
    r.engine.timerTick();
    expect(r.fired).toEqual(["t"]);
    expect(r.engine.timerAnchors.get("t")).toBe(60000);
  });

  describe("an interval key fires once each period, however its ticks jitter", () => {
    /** How far tick k lands from its second, ms: 5 early to 14 late, as the platform's repeating timer does. */
    const jitter = (k: number) => ((k * 7) % 20) - 5;
    /** Ticks 0 to `count` - 1, tick k at its second moved by `off`, leaving out those that `skip` names. */
    const ticksOf = (count: number, off: (k: number) => number = jitter, skip: (k: number) => boolean = () => false) =>
      Array.from({ length: count }, (_, k) => k).filter((k) => !skip(k)).map((k) => ({ k, at: k * 1000 + off(k) }));
    const every = (n: number, count: number) => Array.from({ length: count }, (_, k) => k).filter((k) => k > 0 && k % n === 0);
    const only = (k0: number, ms: number) => (k: number) => (k === k0 ? ms : jitter(k));

    it.each([
      { why: "1 s, jittering", seconds: 1, ticks: ticksOf(40), want: every(1, 40) },
      { why: "3 s, jittering", seconds: 3, ticks: ticksOf(40), want: every(3, 40) },
      { why: "10 s, jittering", seconds: 10, ticks: ticksOf(41), want: [10, 20, 30, 40] },
      { why: "1 s, one tick 450 ms late", seconds: 1, ticks: ticksOf(10, only(4, 450)), want: every(1, 10) },
      // The next tick comes on its second, 300 ms later: it serves the next beat, but two fires never come
      // closer than half a period, so that beat is passed over.
      { why: "1 s, one tick 700 ms late", seconds: 1, ticks: ticksOf(10, only(4, 700)), want: [1, 2, 3, 4, 6, 7, 8, 9] },
      { why: "1 s, one tick 999 ms late", seconds: 1, ticks: ticksOf(10, only(4, 999)), want: [1, 2, 3, 4, 6, 7, 8, 9] },
      { why: "3 s, its tick 900 ms late", seconds: 3, ticks: ticksOf(10, only(6, 900)), want: [3, 6, 9] },
      { why: "3 s, its tick 450 ms late: the next beat stays", seconds: 3, ticks: ticksOf(10, only(3, 450)), want: [3, 6, 9] },
      { why: "3 s, its tick 450 ms early", seconds: 3, ticks: ticksOf(10, only(6, -450)), want: [3, 6, 9] },
      // No tick for 3 s after tick 4: one fire stands for the beats missed, then the cadence goes on.
      { why: "1 s, a 3 s stall", seconds: 1, ticks: ticksOf(12, jitter, (k) => k === 5 || k === 6), want: [1, 2, 3, 4, 7, 8, 9, 10, 11] },
      { why: "1 s, a 3 s stall ending on an early tick", seconds: 1, ticks: ticksOf(12, only(7, -20), (k) => k === 5 || k === 6), want: [1, 2, 3, 4, 7, 8, 9, 10, 11] },
      { why: "3 s, a 3 s stall over its beat", seconds: 3, ticks: ticksOf(13, jitter, (k) => k === 5 || k === 6), want: [3, 7, 9, 12] },
      { why: "3 s, a 7 s stall over two beats", seconds: 3, ticks: ticksOf(16, jitter, (k) => k > 4 && k < 11), want: [3, 11, 15] },
    ])("$why", ({ seconds, ticks, want }) => {
      const key = timerKey("t", "interval", seconds, { cooldownMs: 0 });
      const r = rig([key]);
      const fired: number[] = [];
      for (const { k, at } of ticks) {
        r.set(at);
        // The dial is full whenever the key fires, and it fires whenever the dial is full but for a beat
        // passed over as too close to the fire before.
        const full = r.engine.timerProgress(key) === 1;
        const before = r.fired.length;
        r.engine.timerTick();
        if (r.fired.length > before) fired.push(k);
        if (r.fired.length > before) expect(full, `tick ${k}`).toBe(true);
        else if (full) expect(at - (ticks.find((t) => t.k === fired.at(-1))?.at ?? -Infinity), `tick ${k}`).toBeLessThan((seconds * 1000) / 2);
      }
      expect(fired).toEqual(want);
    });

    it.each([
      { seconds: 1, want: [1, 2, 3, ...every(1, 23).filter((k) => k >= 8)] },
      // Overdue when enabled again: it fires at once, and its old cadence goes on (the beat a second later
      // is passed over, too close to that fire).
      { seconds: 3, want: [3, 8, 12, 15, 18, 21] },
      { seconds: 10, want: [10, 20] },
    ])("a key of $seconds s disabled from tick 4 to tick 7 keeps its anchor", ({ seconds, want }) => {
      const key = timerKey("t", "interval", seconds, { cooldownMs: 0 });
      const r = rig([key]);
      const fired: number[] = [];
      for (const { k, at } of ticksOf(23)) {
        r.engine.bindings = [{ ...key, enabled: k < 4 || k > 7 }];
        r.set(at);
        const before = r.fired.length;
        r.engine.timerTick();
        if (r.fired.length > before) fired.push(k);
      }
      expect(fired).toEqual(want);
    });

    it("a period changed keeps the anchor: the new period counts from it", () => {
      const key = timerKey("t", "interval", 10, { cooldownMs: 0 });
      const r = rig([key]);
      const fired: number[] = [];
      for (const { k, at } of ticksOf(12)) {
        if (k === 4) r.engine.bindings = [{ ...key, trigger: { kind: "timer", mode: "interval", seconds: 3 } }];
        r.set(at);
        const before = r.fired.length;
        r.engine.timerTick();
        if (r.fired.length > before) fired.push(k);
      }
      // Anchored at tick 0: due at 3 s, but tick 3 still had the old period; tick 4 is late for that beat.
      expect(fired).toEqual([4, 6, 9]);
    });
  });

  it("an interval of 1 s with cooldown 2000: every other fire is dropped, the anchor moves each tick", () => {
    const r = rig([timerKey("t", "interval", 1)]);
    expect(ticks(r, 7)).toEqual([2000, 4000, 6000]);
    expect(r.engine.timerAnchors.get("t")).toBe(7000);
  });

  it("ten minutes disarmed, then re-armed: no fire at re-arming, the normal cadence after", () => {
    const r = rig([timerKey("t", "interval", 60, { cooldownMs: 0 })]);
    ticks(r, 1); // anchor at 1000
    r.engine.armed = false;
    expect(ticks(r, 600)).toEqual([]);
    r.engine.armed = true; // at 601000, right after a due tick re-anchored the key
    expect(ticks(r, 120)).toEqual([661000, 721000]);
  });

  it("a disabled interval key keeps its anchor and fires at the next tick once enabled after its period", () => {
    const t = timerKey("t", "interval", 60, { cooldownMs: 0 });
    const r = rig([t]);
    ticks(r, 1);
    r.engine.bindings = [{ ...t, enabled: false }];
    ticks(r, 100);
    expect(r.engine.timerAnchors.get("t")).toBe(1000);
    r.engine.bindings = [t];
    expect(ticks(r, 1)).toEqual([102000]);
  });

  describe("after-recording-start, 10 s", () => {
    it("fires once at the first tick at or after 10 s into the recording", () => {
      const r = rig([timerKey("t", "after-recording-start", 10)]);
      r.set(500);
      r.engine.setRecording(true);
      expect(ticks(r, 30)).toEqual([10500]);
    });

    it("fires at the tick nearest its due time, a tick a little early included", () => {
      const r = rig([timerKey("t", "after-recording-start", 10)]);
      r.set(500);
      r.engine.setRecording(true);
      // Ticks 5 ms early every second.
      expect(ticks(r, 30, 995).map((at) => at - 500)).toEqual([9950]);
    });

    it("a recording stopped at 8 s gives no fire; the next recording waits again", () => {
      const r = rig([timerKey("t", "after-recording-start", 10)]);
      r.engine.setRecording(true);
      ticks(r, 8);
      r.engine.setRecording(false);
      expect(ticks(r, 10)).toEqual([]);
      r.engine.setRecording(true);
      expect(ticks(r, 12)).toEqual([28000]);
    });

    it("a second start without a stop restarts the wait and the marks", () => {
      const r = rig([timerKey("t", "after-recording-start", 10, { cooldownMs: 0 })]);
      r.engine.setRecording(true);
      ticks(r, 10);
      r.engine.setRecording(true);
      expect(ticks(r, 10)).toEqual([20000]);
    });

    it("disabled during the recording and enabled after its due time, it fires at the next tick", () => {
      const t = timerKey("t", "after-recording-start", 10);
      const r = rig([{ ...t, enabled: false }]);
      r.engine.setRecording(true);
      ticks(r, 15);
      r.engine.bindings = [t];
      expect(ticks(r, 2)).toEqual([16000]);
    });

    it("came due while disarmed, it stays silent for the rest of the recording", () => {
      const r = rig([timerKey("t", "after-recording-start", 10)]);
      r.engine.setRecording(true);
      r.engine.armed = false;
      ticks(r, 10);
      r.engine.armed = true;
      expect(ticks(r, 30)).toEqual([]);
    });
  });
});

describe("timerProgress and cooldownRemainingMs", () => {
  it.each([
    { why: "an interval key before its first tick", b: timerKey("t", "interval", 10), prep: [], at: 0, want: 0 },
    { why: "halfway through the period", b: timerKey("t", "interval", 10), prep: [0], at: 5000, want: 0.5 },
    { why: "overdue", b: timerKey("t", "interval", 10), prep: [0], at: 25000, want: 1 },
    { why: "a disabled timer key", b: timerKey("t", "interval", 10, { enabled: false }), prep: [], at: 0, want: null },
    { why: "a key of another kind", b: gestureKey("g"), prep: [], at: 0, want: null },
    { why: "after-recording-start, no recording", b: timerKey("t", "after-recording-start", 10), prep: [], at: 0, want: null },
  ])("timerProgress: $why", ({ b, prep, at, want }) => {
    const r = rig([b]);
    for (const t of prep) {
      r.set(t);
      r.engine.timerTick();
    }
    r.set(at);
    expect(r.engine.timerProgress(b)).toBe(want);
  });

  it("timerProgress of after-recording-start runs during the recording and ends once marked", () => {
    const b = timerKey("t", "after-recording-start", 10);
    const r = rig([b]);
    r.set(1000);
    r.engine.setRecording(true);
    r.set(3500);
    expect(r.engine.timerProgress(b)).toBe(0.25);
    r.set(11000);
    r.engine.timerTick();
    expect(r.engine.timerProgress(b)).toBeNull();
  });

  it("cooldownRemainingMs: 0 before any fire, cooldownMs right after, down to 0 and never below", () => {
    const h = hotkeyKey("h");
    const r = rig([h]);
    expect(r.engine.cooldownRemainingMs(h)).toBe(0);
    r.set(100);
    r.engine.keyDown("F8");
    expect(r.engine.cooldownRemainingMs(h)).toBe(2000);
    r.set(1600);
    expect(r.engine.cooldownRemainingMs(h)).toBe(500);
    r.set(2100);
    expect(r.engine.cooldownRemainingMs(h)).toBe(0);
    r.set(50000);
    expect(r.engine.cooldownRemainingMs(h)).toBe(0);
    // The key's current cooldown is used.
    r.set(1100);
    expect(r.engine.cooldownRemainingMs({ ...h, cooldownMs: 5000 })).toBe(4000);
  });
});

describe("the gate", () => {
  it("passes a fire exactly cooldownMs after the last one, drops one a moment earlier", () => {
    const r = rig([hotkeyKey("h")]);
    r.engine.keyDown("F8");
    r.set(1999.999);
    r.engine.keyDown("F8");
    r.set(2000);
    r.engine.keyDown("F8");
    expect(r.fired).toEqual(["h", "h"]);
  });

  it("a cooldown of 0 never drops a fire", () => {
    const r = rig([hotkeyKey("h", "F8", { cooldownMs: 0 })]);
    for (let i = 0; i < 5; i++) r.engine.keyDown("F8");
    expect(r.fired).toHaveLength(5);
  });

  it("disarmed, every kind is dropped and nothing of the attempt is recorded", () => {
    const r = rig([hotkeyKey("h"), headKey("n"), audioKey("a")]);
    r.engine.armed = false;
    r.engine.keyDown("F8");
    r.engine.headEvent("nod");
    r.engine.audioLevel(0);
    expect(r.fired).toEqual([]);
    expect(r.engine.lastFired.size).toBe(0);
    r.engine.armed = true;
    r.engine.keyDown("F8");
    expect(r.fired).toEqual(["h"]);
  });

  it("testFire runs a disabled key while disarmed, and starts no cooldown", () => {
    const h = hotkeyKey("h", "F8", { enabled: false });
    const r = rig([h]);
    r.engine.armed = false;
    r.engine.testFire(h);
    expect(r.fired).toEqual(["h"]);
    r.engine.armed = true;
    r.engine.bindings = [{ ...h, enabled: true }];
    r.engine.keyDown("F8");
    expect(r.fired).toEqual(["h", "h"]);
  });

  it("testFire leaves hold counts and combo states alone", () => {
    const g = gestureKey("g");
    const c = comboKey("c");
    const r = rig([g, c]);
    frames(r, "Thumb_Up", 0.9, 3);
    const comboBefore = { ...r.engine.comboStates.get("c")! };
    r.engine.testFire(g);
    r.engine.testFire(c);
    expect(r.engine.holds.get("g")).toBe(3);
    expect(r.engine.comboStates.get("c")).toEqual(comboBefore);
    expect(r.engine.lastFired.size).toBe(0);
  });

  it("hands onFire the record taken from the list", () => {
    const h = hotkeyKey("h");
    const r = rig([h]);
    const seen: Binding[] = [];
    r.engine.onFire = (b) => seen.push(b);
    r.engine.keyDown("F8");
    expect(seen[0]).toBe(h);
  });
});

describe("walks and odd records", () => {
  it("a list replaced inside onFire does not disturb the walk in progress", () => {
    const r = rig([hotkeyKey("a"), hotkeyKey("b")]);
    r.engine.onFire = (b) => {
      r.fired.push(b.id);
      r.engine.bindings = [];
    };
    r.engine.keyDown("F8");
    expect(r.fired).toEqual(["a", "b"]);
    r.engine.keyDown("F8");
    expect(r.fired).toEqual(["a", "b"]);
  });

  it("a failing onFire does not stop the walk, and its error is reported", () => {
    const reported: unknown[] = [];
    vi.stubGlobal("reportError", (e: unknown) => reported.push(e));
    const r = rig([hotkeyKey("a"), hotkeyKey("b")]);
    r.engine.onFire = (b) => {
      r.fired.push(b.id);
      if (b.id === "a") throw new Error("boom");
    };
    try {
      expect(() => r.engine.keyDown("F8")).not.toThrow();
      expect(r.fired).toEqual(["a", "b"]);
      expect(reported).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("records of unknown kinds, or missing triggers, never fire and never throw", () => {
    const odd = [
      key("x", { kind: "planet" } as never),
      { id: "y", name: "y", enabled: true, actions: [], cooldownMs: 0 } as unknown as Binding,
      null as unknown as Binding,
      key("z", { kind: "gesture" } as never),
      key("w", { kind: "timer", mode: "interval" } as never),
    ];
    const r = rig(odd);
    const all = () => {
      r.engine.gestureFrame("Thumb_Up", 1);
      r.engine.gestureFrame(undefined, 0);
      r.engine.faceFrame(null);
      r.engine.headEvent("nod");
      r.engine.keyDown("F8");
      r.engine.audioLevel(0);
      r.engine.timerTick();
      r.advance(100000);
    };
    expect(() => {
      for (let i = 0; i < 5; i++) all();
    }).not.toThrow();
    expect(r.fired).toEqual([]);
    r.engine.bindings = null as never;
    expect(all).not.toThrow();
  });

  it("memory of a deleted key stays, and an edited key keeps its cooldown", () => {
    const h = hotkeyKey("h");
    const r = rig([h]);
    r.engine.keyDown("F8");
    r.engine.bindings = [];
    expect(r.engine.lastFired.has("h")).toBe(true);
    r.engine.bindings = [{ ...h, trigger: { kind: "hotkey", code: "F9" } }];
    r.advance(1000);
    r.engine.keyDown("F9");
    expect(r.fired).toEqual(["h"]);
  });
});

describe("property checks on random streams", () => {
  const names = ["Thumb_Up", "Thumb_Up", "Thumb_Up", "Victory", null];

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("gesture keys fire at most once per unbroken hold, and only at its hold frame (seed %i)", (seed) => {
    const random = seededRandom(seed);
    const holdFrames = 1 + Math.floor(random() * 6);
    const r = rig([gestureKey("g", "Thumb_Up", holdFrames, { cooldownMs: random() < 0.5 ? 0 : 300 })]);
    let run = 0;
    let firesInRun = 0;
    for (let i = 0; i < 3000; i++) {
      const name = names[Math.floor(random() * names.length)];
      const score = random();
      if (random() < 0.02) r.engine.armed = !r.engine.armed;
      const armed = r.engine.armed;
      const counts = name === "Thumb_Up" && score >= 0.6;
      run = counts ? run + 1 : 0;
      if (!counts) firesInRun = 0;
      const before = r.fired.length;
      r.engine.gestureFrame(name, score);
      const fired = r.fired.length - before;
      firesInRun += fired;
      expect(firesInRun).toBeLessThanOrEqual(1);
      if (fired) {
        expect(run).toBe(holdFrames);
        expect(armed).toBe(true);
      }
      r.advance(FRAME);
    }
  });

  it.each([11, 12, 13, 14])("re-arming never releases a burst (seed %i)", (seed) => {
    const random = seededRandom(seed);
    const r = rig([
      gestureKey("g", "Thumb_Up", 3, { cooldownMs: 0 }),
      faceKey("f", "smile", 3, 0.5, { cooldownMs: 0 }),
      comboKey("c", "Thumb_Up", "Victory", 2, 2000, { cooldownMs: 0 }),
      audioKey("a", -15, { cooldownMs: 0 }),
      timerKey("t", "interval", 2, { cooldownMs: 0 }),
      timerKey("r", "after-recording-start", 3, { cooldownMs: 0 }),
    ]);
    r.engine.setRecording(true);
    // The reference: the same stream into an engine that is never disarmed. Re-arming must release
    // nothing that engine did not fire at that very input.
    const reference = rig(r.engine.bindings as Binding[]);
    reference.engine.setRecording(true);
    for (let i = 0; i < 4000; i++) {
      const step = Math.floor(random() * 4);
      if (random() < 0.03) r.engine.armed = !r.engine.armed;
      const before = r.fired.length;
      const beforeRef = reference.fired.length;
      const feed = (e: TriggerEngine) => {
        if (step === 0) e.gestureFrame(names[i % names.length], 0.9);
        else if (step === 1) e.faceFrame({ ...noFace, smile: (i * 7919) % 3 === 0 ? 0 : 0.9 });
        else if (step === 2) e.audioLevel((i * 104729) % 5 === 0 ? -30 : -5);
        else e.timerTick();
      };
      feed(r.engine);
      feed(reference.engine);
      const got = r.fired.slice(before);
      const want = reference.fired.slice(beforeRef);
      expect(got).toEqual(r.engine.armed ? want : []);
      r.advance(FRAME);
      reference.advance(FRAME);
    }
  });
});
