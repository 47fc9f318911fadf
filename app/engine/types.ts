// The key records of the deck and the engine's input shapes. Plain data, never changed in place:
// every change builds a new record and a new list.

/** A gesture as the gesture tracker reports it: a built-in name or "custom:" + a custom gesture id. */
export type GestureName = string;

export type BuiltinGestureName =
  | "Thumb_Up"
  | "Thumb_Down"
  | "Open_Palm"
  | "Closed_Fist"
  | "Victory"
  | "Pointing_Up"
  | "ILoveYou";

export type FaceExpression = "smile" | "jawOpen" | "browRaise" | "pucker";

/** Expression scores of one processed camera frame, each 0 to 1 (all 0 when no face is seen). */
export interface FaceScores {
  smile: number;
  jawOpen: number;
  browRaise: number;
  pucker: number;
}

export type HeadMovement = "nod" | "shake";

/** A hand landmark, normalised across the camera frame (0 to 1 each way). */
export interface HandPoint {
  x: number;
  y: number;
}

// ---- triggers -------------------------------------------------------------------------------

export type TriggerKind = "gesture" | "combo" | "face" | "head" | "hotkey" | "audio" | "timer";

export interface GestureTrigger {
  kind: "gesture";
  gesture: GestureName;
  minConfidence: number;
  holdFrames: number;
}

export interface ComboTrigger {
  kind: "combo";
  first: GestureName;
  second: GestureName;
  windowMs: number;
  minConfidence: number;
  holdFrames: number;
}

export interface FaceTrigger {
  kind: "face";
  /** One field of `FaceScores`; any other text reads as score 0. */
  expression: FaceExpression | string;
  minScore: number;
  holdFrames: number;
}

export interface HeadTrigger {
  kind: "head";
  movement: HeadMovement | string;
}

export interface HotkeyTrigger {
  kind: "hotkey";
  /** A key combination text: "Ctrl+", "Shift+", "Alt+", "Meta+" in that order, then a physical key code. */
  code: string;
}

export interface AudioTrigger {
  kind: "audio";
  thresholdDb: number;
}

export type TimerMode = "interval" | "after-recording-start";

export interface TimerTrigger {
  kind: "timer";
  mode: TimerMode | string;
  seconds: number;
}

export type Trigger =
  | GestureTrigger
  | ComboTrigger
  | FaceTrigger
  | HeadTrigger
  | HotkeyTrigger
  | AudioTrigger
  | TimerTrigger;

// ---- actions --------------------------------------------------------------------------------

export type ActionType =
  | "overlay"
  | "sound"
  | "text"
  | "effect"
  | "counter"
  | "tts"
  | "mic"
  | "replay"
  | "recording";

/** Fields every action may carry, added behind the others when first set. */
export interface ActionCommon {
  /** From the key's fire to this action; missing, 0 or negative means at once. */
  delayMs?: number;
  /** True: the runner skips this action. Missing means false. */
  disabled?: boolean;
}

export type OverlayPosition = "center" | "top-left" | "top-right" | "bottom-left" | "bottom-right" | "full";
export type TextPosition = Exclude<OverlayPosition, "full">;
export type EffectName = "flash" | "shake" | "freeze";
export type CounterOp = "increment" | "decrement" | "reset";
export type MicCommand = "mute" | "unmute" | "toggle";
export type RecordingCommand = "start" | "stop" | "toggle";

export interface OverlayAction extends ActionCommon {
  type: "overlay";
  /** A media URL as `StorageBackend.mediaUrl` gives it; empty text = no medium chosen. */
  url: string;
  durationMs: number;
  position: OverlayPosition;
  /** Fraction of the stage width. */
  widthFrac: number;
}

export interface SoundAction extends ActionCommon {
  type: "sound";
  url: string;
  volume: number;
}

export interface TextAction extends ActionCommon {
  type: "text";
  text: string;
  fontSize: number;
  /** "#" and six hexadecimal digits. */
  color: string;
  position: TextPosition;
  durationMs: number;
}

export interface EffectAction extends ActionCommon {
  type: "effect";
  effect: EffectName;
  color: string;
  intensity: number;
  durationMs: number;
}

export interface CounterAction extends ActionCommon {
  type: "counter";
  counter: string;
  op: CounterOp;
  showOnScreen: boolean;
}

export interface TtsAction extends ActionCommon {
  type: "tts";
  text: string;
  rate: number;
  volume: number;
}

export interface MicAction extends ActionCommon {
  type: "mic";
  command: MicCommand;
}

export interface ReplayAction extends ActionCommon {
  type: "replay";
}

export interface RecordingAction extends ActionCommon {
  type: "recording";
  command: RecordingCommand;
}

export type Action =
  | OverlayAction
  | SoundAction
  | TextAction
  | EffectAction
  | CounterAction
  | TtsAction
  | MicAction
  | ReplayAction
  | RecordingAction;

/** The action record of a given type. */
export type ActionOf<T extends ActionType> = Extract<Action, { type: T }>;
/** The trigger record of a given kind. */
export type TriggerOf<K extends TriggerKind> = Extract<Trigger, { kind: K }>;

// ---- keys -----------------------------------------------------------------------------------

/** One key of the deck. Field order is the JSON order of a new key; `icon`, `page`, `slot` set later go behind. */
export interface Binding {
  id: string;
  name: string;
  enabled: boolean;
  trigger: Trigger;
  actions: Action[];
  /** Least time between two automatic fires; 0 = none. */
  cooldownMs: number;
  /** Deck page from 0; missing is read as 0. */
  page?: number;
  /** Cell 0 to 14 on the page, row-major; missing until slot assignment places the key. */
  slot?: number;
  /** One of the `KeyIcons` names; anything else falls back (see `keyIconName`). */
  icon?: string;
}

// ---- engine inputs --------------------------------------------------------------------------

/**
 * The engine's view of one processed gesture frame: the frame's best gesture, or `null` with score 0
 * when none is seen. The gesture tracker's richer result carries these two fields.
 */
export interface GestureFrameInput {
  name: GestureName | null;
  score: number;
}

/** Milliseconds with fractions from the page's one monotonic clock. */
export type Clock = () => number;

/** The chosen devices; each id left out means the system default. */
export interface DevicePrefs {
  cameraId?: string;
  micId?: string;
  speakerId?: string;
  /** The chosen device's name when it was chosen: the engine may give the same device another id later. */
  cameraLabel?: string;
  micLabel?: string;
}

/** One shown counter line, on the stage and on the companion server's overlay. */
export interface CounterEntry {
  label: string;
  value: number;
}
