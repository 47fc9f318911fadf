// The values new keys, triggers and actions start with, and the icon a key is drawn with.
import { ActionIcons, FallbackKeyIcon, isActionType, isKeyIcon } from "./catalog";
import type { Action, ActionType, Binding, Trigger, TriggerKind } from "./types";

/** A new record of the default trigger of `kind`; any other text gives the loudness default. */
export function defaultTrigger(kind: TriggerKind | string): Trigger {
  switch (kind) {
    case "gesture":
      return { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 };
    case "combo":
      return { kind: "combo", first: "Thumb_Up", second: "Victory", windowMs: 2000, minConfidence: 0.6, holdFrames: 3 };
    case "face":
      return { kind: "face", expression: "smile", minScore: 0.5, holdFrames: 5 };
    case "head":
      return { kind: "head", movement: "nod" };
    case "hotkey":
      return { kind: "hotkey", code: "F8" };
    case "timer":
      return { kind: "timer", mode: "interval", seconds: 60 };
    case "audio":
    default:
      return { kind: "audio", thresholdDb: -15 };
  }
}

const soundExtensions = [".mp3", ".wav", ".ogg"];
const visualExtensions = [".gif", ".png", ".jpg", ".jpeg", ".webp", ".webm", ".mp4"];

function endsWithAny(name: string, extensions: readonly string[]): boolean {
  const lower = name.toLowerCase();
  return extensions.some((ext) => lower.endsWith(ext));
}

export function isSoundFile(name: string): boolean {
  return endsWithAny(name, soundExtensions);
}

export function isVisualFile(name: string): boolean {
  return endsWithAny(name, visualExtensions);
}

/**
 * A new record of the default action of `type`; any other text gives the recording default.
 * A new overlay or sound takes the first fitting file of `media` (in list order), under `mediaUrl`'s address.
 */
export function defaultAction(
  type: ActionType | string,
  media: readonly string[],
  mediaUrl: (name: string) => string,
): Action {
  const firstUrl = (fits: (name: string) => boolean) => {
    const name = media.find(fits);
    return name === undefined ? "" : mediaUrl(name);
  };
  switch (type) {
    case "overlay":
      return { type: "overlay", url: firstUrl(isVisualFile), durationMs: 3000, position: "center", widthFrac: 0.35 };
    case "sound":
      return { type: "sound", url: firstUrl(isSoundFile), volume: 1 };
    case "text":
      return { type: "text", text: "Nice one!", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 3000 };
    case "effect":
      return { type: "effect", effect: "flash", color: "#ffffff", intensity: 0.8, durationMs: 600 };
    case "counter":
      return { type: "counter", counter: "deaths", op: "increment", showOnScreen: true };
    case "tts":
      return { type: "tts", text: "Hello chat!", rate: 1, volume: 1 };
    case "mic":
      return { type: "mic", command: "toggle" };
    case "replay":
      return { type: "replay" };
    case "recording":
    default:
      return { type: "recording", command: "toggle" };
  }
}

/** A fresh random version-4 UUID from the platform. */
export function newId(): string {
  const cryptoApi = globalThis.crypto as Crypto | undefined;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID();
  // randomUUID needs a secure context; the random bytes do not.
  const bytes = new Uint8Array(16);
  cryptoApi!.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A new key on `page`, `slot`, with fields in their stored order. */
export function newKey(page: number, slot: number): Binding {
  return {
    id: newId(),
    name: "New key",
    enabled: true,
    trigger: { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 },
    actions: [],
    cooldownMs: 2000,
    page,
    slot,
  };
}

/** The `ActionIcons` name of an action type; undefined for any other text. */
export function actionIconName(type: string): string | undefined {
  return isActionType(type) ? ActionIcons[type] : undefined;
}

/** The chosen icon, else the first action's icon (disabled or not), else "bolt". */
export function keyIconName(binding: Pick<Binding, "icon" | "actions">): string {
  if (isKeyIcon(binding.icon)) return binding.icon;
  const first = Array.isArray(binding.actions) ? binding.actions[0] : undefined;
  if (first) return actionIconName((first as { type?: unknown }).type as string) ?? FallbackKeyIcon;
  return FallbackKeyIcon;
}
