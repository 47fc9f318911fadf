// Small builders of key records for the engine's and the places' tests.
import type { Binding, Trigger } from "./types";

export function key(id: string, trigger: Trigger, extra: Partial<Binding> = {}): Binding {
  return { id, name: id, enabled: true, trigger, actions: [], cooldownMs: 2000, ...extra };
}

export const gestureKey = (id: string, gesture = "Thumb_Up", holdFrames = 5, extra: Partial<Binding> = {}) =>
  key(id, { kind: "gesture", gesture, minConfidence: 0.6, holdFrames }, extra);

export const comboKey = (
  id: string,
  first = "Thumb_Up",
  second = "Victory",
  holdFrames = 3,
  windowMs = 2000,
  extra: Partial<Binding> = {},
) => key(id, { kind: "combo", first, second, windowMs, minConfidence: 0.6, holdFrames }, extra);

export const faceKey = (id: string, expression = "smile", holdFrames = 5, minScore = 0.5, extra: Partial<Binding> = {}) =>
  key(id, { kind: "face", expression, minScore, holdFrames }, extra);

export const audioKey = (id: string, thresholdDb = -15, extra: Partial<Binding> = {}) =>
  key(id, { kind: "audio", thresholdDb }, extra);

export const timerKey = (id: string, mode: string, seconds: number, extra: Partial<Binding> = {}) =>
  key(id, { kind: "timer", mode, seconds }, extra);

export const hotkeyKey = (id: string, code = "F8", extra: Partial<Binding> = {}) =>
  key(id, { kind: "hotkey", code }, extra);

export const headKey = (id: string, movement = "nod", extra: Partial<Binding> = {}) =>
  key(id, { kind: "head", movement }, extra);

/** A deterministic pseudo-random source for property-style tests. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
