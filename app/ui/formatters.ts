// Short display texts for triggers, actions, key combinations and durations. Pure functions.
import { ExpressionLabels } from "../engine/catalog";
import type { Action, Trigger } from "../engine/types";
import { gestureLabel } from "../live/forScreens";

const dot = " · ";

/** Drops a leading "Key" or "Digit" from each part: Ctrl+Shift+KeyA → Ctrl+Shift+A. */
export function formatKeyCode(code: string): string {
  return String(code ?? "")
    .split("+")
    .map((part) => part.replace(/^(Key|Digit)/, ""))
    .join("+");
}

/** h:mm:ss above an hour, else m:ss; seconds rounded half up, never below 0. */
export function formatDuration(seconds: number): string {
  const r = Math.max(0, Math.floor((Number.isFinite(seconds) ? seconds : 0) + 0.5));
  const h = Math.floor(r / 3600);
  const m = Math.floor((r % 3600) / 60);
  const s = String(r % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

function expressionLabel(expression: string): string {
  return Object.hasOwn(ExpressionLabels, String(expression))
    ? (ExpressionLabels as Record<string, string>)[expression]
    : String(expression ?? "");
}

/** A gesture's label; a stored gesture that is no text reads as none. */
function gestureName(name: string): string {
  return typeof name === "string" ? gestureLabel(name) : "No gesture";
}

/** A stored trigger that is no record shows as this. */
const NoTrigger = "No trigger";
const isRecord = (value: unknown): boolean => typeof value === "object" && value !== null;

function fixed2(value: number): string {
  return Number(value).toFixed(2);
}

export function describeTrigger(trigger: Trigger): string {
  if (!isRecord(trigger)) return NoTrigger;
  switch (trigger.kind) {
    case "gesture":
      return `Gesture${dot}${gestureName(trigger.gesture)}${dot}conf ${fixed2(trigger.minConfidence)}`;
    case "combo":
      return `Combo${dot}${gestureName(trigger.first)} then ${gestureName(trigger.second)}`;
    case "face":
      return `Face${dot}${expressionLabel(trigger.expression)}${dot}score ${fixed2(trigger.minScore)}`;
    case "head":
      return trigger.movement === "nod" ? `Head${dot}Nod` : `Head${dot}Shake`;
    case "hotkey":
      return `Hotkey${dot}${formatKeyCode(trigger.code)}`;
    case "timer":
      return trigger.mode === "interval"
        ? `Timer${dot}every ${formatDuration(trigger.seconds)}`
        : `Timer${dot}${formatDuration(trigger.seconds)} into recording`;
    default:
      return `Audio${dot}above ${(trigger as { thresholdDb: number }).thresholdDb} dB`;
  }
}

export function triggerBadge(trigger: Trigger): string {
  if (!isRecord(trigger)) return NoTrigger;
  switch (trigger.kind) {
    case "gesture":
      return gestureName(trigger.gesture);
    case "combo":
      return "Combo";
    case "face":
      return expressionLabel(trigger.expression);
    case "head":
      return trigger.movement === "nod" ? "Nod" : "Shake";
    case "hotkey":
      return formatKeyCode(trigger.code);
    case "timer":
      return formatDuration(trigger.seconds);
    default:
      return `${(trigger as { thresholdDb: number }).thresholdDb} dB`;
  }
}

/** The last piece of the decoded URL after "/" or "\"; the URL itself when that piece is empty or undecodable. */
export function mediaFileName(url: string): string {
  url = String(url ?? "");
  let decoded: string;
  try {
    decoded = decodeURIComponent(url);
  } catch {
    decoded = url;
  }
  const pieces = decoded.split(/[/\\]/);
  const last = pieces[pieces.length - 1];
  return last === "" ? url : last;
}

function orElse(text: string, fallback: string): string {
  return text === "" ? fallback : text;
}

export function describeAction(action: Action): string {
  if (!isRecord(action)) return "Unknown action";
  switch (action.type) {
    case "overlay":
      return `Overlay${dot}${action.url ? mediaFileName(action.url) : "no media"}`;
    case "sound":
      return `Sound${dot}${action.url ? mediaFileName(action.url) : "no media"}`;
    case "text":
      return `Text${dot}${orElse(action.text, "empty")}`;
    case "effect":
      return `Effect${dot}${action.effect}`;
    case "counter":
      return `Counter${dot}${action.counter} ${action.op}`;
    case "tts":
      return `Speak${dot}${orElse(action.text, "empty")}`;
    case "mic":
      return `Mic${dot}${action.command}`;
    case "replay":
      return "Save replay";
    default:
      return `Recording${dot}${(action as { command: string }).command}`;
  }
}
