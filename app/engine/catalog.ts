// Fixed vocabularies and the labels, groups, descriptions and icon names that the screens show.
import type { ActionType, BuiltinGestureName, FaceExpression, HeadMovement, TriggerKind } from "./types";

export const BuiltinGestures: readonly BuiltinGestureName[] = [
  "Thumb_Up",
  "Thumb_Down",
  "Open_Palm",
  "Closed_Fist",
  "Victory",
  "Pointing_Up",
  "ILoveYou",
];

export const GestureLabels: Readonly<Record<BuiltinGestureName, string>> = {
  Thumb_Up: "Thumbs up",
  Thumb_Down: "Thumbs down",
  Open_Palm: "Open palm",
  Closed_Fist: "Closed fist",
  Victory: "Victory",
  Pointing_Up: "Pointing up",
  ILoveYou: "I love you sign",
};

export const FaceExpressions: readonly FaceExpression[] = ["smile", "jawOpen", "browRaise", "pucker"];

export const ExpressionLabels: Readonly<Record<FaceExpression, string>> = {
  smile: "Smile",
  jawOpen: "Mouth open",
  browRaise: "Eyebrows raised",
  pucker: "Pucker",
};

export const HeadMovements: readonly HeadMovement[] = ["nod", "shake"];

/** The prefix of a custom gesture's name: "custom:" followed by the gesture's id. */
export const CustomGesturePrefix = "custom:";

/** The gesture name the tracker reports for the custom gesture `id`. */
export const customGestureName = (id: string): string => CustomGesturePrefix + id;

// ---- the stage's rates ------------------------------------------------------------------------

/** Frames a second the stage is captured at, for recordings, clips and the preview. */
export const StageFrameRate = 30;

/** Seconds of the stage the replay buffer keeps: what a replay clip holds. */
export const ReplaySeconds = 30;

// ---- deck geometry --------------------------------------------------------------------------

export const DeckColumns = 5;
export const DeckRows = 3;
export const SlotsPerPage = DeckColumns * DeckRows;

/** Row of a slot, counted from the top. */
export function slotRow(slot: number): number {
  return Math.floor(slot / DeckColumns);
}

/** Column of a slot, counted from the left. */
export function slotColumn(slot: number): number {
  return slot % DeckColumns;
}

// ---- key icons ------------------------------------------------------------------------------

/** The key icon names in picker order. */
export const KeyIcons: readonly string[] = [
  "bell",
  "bolt",
  "camera",
  "clock",
  "confetti",
  "crown",
  "droplet",
  "flame",
  "gamepad",
  "ghost",
  "hash",
  "heart",
  "history",
  "microphone",
  "microphone-off",
  "music",
  "photo",
  "record",
  "rocket",
  "scissors",
  "skull",
  "sparkles",
  "speakerphone",
  "star",
  "trophy",
  "typography",
  "wand",
];

/** The icon a key falls back to, and the glyph of any name outside `KeyIcons`. */
export const FallbackKeyIcon = "bolt";

// ---- action types ---------------------------------------------------------------------------

/** Action type labels; their order is the order of the editor's add-action list. */
export const ActionLabels: Readonly<Record<ActionType, string>> = {
  overlay: "Overlay",
  sound: "Sound",
  text: "Text banner",
  effect: "Screen effect",
  counter: "Counter",
  tts: "Text to speech",
  mic: "Mic control",
  replay: "Save replay",
  recording: "Recording",
};

/** The nine action types in catalogue order. */
export const ActionTypes: readonly ActionType[] = Object.keys(ActionLabels) as ActionType[];

export const ActionIcons: Readonly<Record<ActionType, string>> = {
  overlay: "photo",
  sound: "music",
  text: "typography",
  effect: "sparkles",
  counter: "hash",
  tts: "speakerphone",
  mic: "microphone",
  replay: "history",
  recording: "record",
};

export interface ActionGroup {
  label: string;
  types: readonly ActionType[];
}

export const ActionGroups: readonly ActionGroup[] = [
  { label: "Visual", types: ["overlay", "text", "effect", "counter"] },
  { label: "Audio", types: ["sound", "tts", "mic"] },
  { label: "Control", types: ["replay", "recording"] },
];

// ---- trigger kinds --------------------------------------------------------------------------

export const TriggerLabels: Readonly<Record<TriggerKind, string>> = {
  gesture: "Hand gesture",
  combo: "Gesture combo",
  face: "Face expression",
  head: "Head movement",
  hotkey: "Hotkey",
  audio: "Mic loudness",
  timer: "Timer",
};

/** The seven trigger kinds in catalogue order. */
export const TriggerKinds: readonly TriggerKind[] = Object.keys(TriggerLabels) as TriggerKind[];

export const TriggerDescriptions: Readonly<Record<TriggerKind, string>> = {
  gesture: "Fires when the camera sees a hand gesture (thumbs up, open palm\u2026)",
  combo: "Fires on two gestures made back to back",
  face: "Fires on a facial expression (smile, mouth open\u2026)",
  head: "Fires when you nod or shake your head",
  hotkey: "Fires when you press a keyboard key",
  audio: "Fires when your mic goes above a loudness threshold",
  timer: "Fires on a schedule, or some time into a recording",
};

export interface TriggerGroup {
  label: string;
  kinds: readonly TriggerKind[];
}

export const TriggerGroups: readonly TriggerGroup[] = [
  { label: "Camera", kinds: ["gesture", "combo", "face", "head"] },
  { label: "Input", kinds: ["hotkey", "audio", "timer"] },
];

// ---- membership tests for texts read from storage or drag payloads --------------------------

const has = (table: object, name: string) => Object.prototype.hasOwnProperty.call(table, name);

export function isTriggerKind(name: unknown): name is TriggerKind {
  return typeof name === "string" && has(TriggerLabels, name);
}

export function isActionType(name: unknown): name is ActionType {
  return typeof name === "string" && has(ActionLabels, name);
}

export function isBuiltinGesture(name: unknown): name is BuiltinGestureName {
  return typeof name === "string" && has(GestureLabels, name);
}

export function isFaceExpression(name: unknown): name is FaceExpression {
  return typeof name === "string" && has(ExpressionLabels, name);
}

export function isKeyIcon(name: unknown): name is string {
  return typeof name === "string" && KeyIcons.includes(name);
}
