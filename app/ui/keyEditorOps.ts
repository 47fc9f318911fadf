// The key editor's changes to its copy of a key; each returns a new record.
import { defaultAction, defaultTrigger } from "../engine/defaults";
import type { Action, Binding, TimerTrigger } from "../engine/types";

export function changeTriggerKind(key: Binding, kind: string): Binding {
  return key.trigger.kind === kind ? key : { ...key, trigger: defaultTrigger(kind) };
}

export function addStackAction(key: Binding, type: string, media: readonly string[], mediaUrl: (name: string) => string): Binding {
  return { ...key, actions: [...key.actions, defaultAction(type, media, mediaUrl)] };
}

export function updateStackAction(key: Binding, index: number, change: Partial<Action>): Binding {
  return { ...key, actions: key.actions.map((a, i) => (i === index ? ({ ...a, ...change } as Action) : a)) };
}

export function removeStackAction(key: Binding, index: number): Binding {
  return { ...key, actions: key.actions.filter((_, i) => i !== index) };
}

/** Takes the action out at `from` and puts it back at `to` of the shortened list. */
export function moveStackAction(key: Binding, from: number, to: number): Binding {
  if (from === to) return key;
  const actions = [...key.actions];
  const [moved] = actions.splice(from, 1);
  if (moved === undefined) return key;
  actions.splice(to, 0, moved);
  return { ...key, actions };
}

/** A number field's text: empty or malformed reads as 0. */
export function readNumber(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 0 : n;
}

/** The read number, or the fallback when it is 0 or not a number. */
export function numberOr(text: string, fallback: number): number {
  const n = readNumber(text);
  return n === 0 ? fallback : n;
}

export function timerWithMinutes(trigger: TimerTrigger, text: string): TimerTrigger {
  const m = Math.max(0, readNumber(text));
  return { ...trigger, seconds: Math.max(1, m * 60 + (trigger.seconds % 60)) };
}

export function timerWithSeconds(trigger: TimerTrigger, text: string): TimerTrigger {
  const s = Math.max(0, Math.min(59, readNumber(text)));
  return { ...trigger, seconds: Math.max(1, Math.floor(trigger.seconds / 60) * 60 + s) };
}

/** Hold frames as the label shows them: about how many milliseconds at 30 frames a second. */
export function holdFramesLabel(frames: number): string {
  return `Hold frames (~${Math.round((frames / 30) * 1000)} ms)`;
}
