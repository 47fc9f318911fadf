// What the screens use of the layers below the live core, in one place: the screens import the core, this
// module and engine types, never a store, tracker or stage module directly.
export { AudioMixer } from "../stage/audioMixer";
export { HandConnections } from "../stage/geometry";
export { OverlayPageUrl } from "../link/companionLink";
export type { CaptureError } from "../sensing/capture";
export { addCustomGesture, gestureLabel, type CustomGesture, type HandVector } from "../sensing/customGestures";
export { averageSamples, normaliseHand } from "../sensing/gestureMatcher";
export type { HandPoint } from "../engine/types";
export { canRegisterSystemWide, comboFromKeyEvent } from "../sensing/keys";
export { storageBackend } from "../storage/backend";
export {
  PreferenceKeys,
  readJsonObject,
  readPreference,
  removePreference,
  writeJsonPreference,
  writePreference,
  type DevicePrefs,
  type StartMode,
} from "../storage/preferences";
