// Opens camera and microphone together, lists media devices and turns capture failures into words for the user.

import type { DevicePrefs } from "../engine/types";

export type { DevicePrefs };

export interface DeviceLists {
  cameras: MediaDeviceInfo[];
  mics: MediaDeviceInfo[];
  speakers: MediaDeviceInfo[];
}

export interface CaptureError {
  title: string;
  hint: string;
}

/** The part of navigator.mediaDevices used here, so tests can stand in for it. */
export interface MediaDevicesLike {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
}

function browserMedia(): MediaDevicesLike {
  const media = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  // Without a secure context the browser has no mediaDevices; that reads as "Camera unavailable".
  if (!media) throw new Error("This browser gives no access to cameras here");
  return media;
}

/** The one capture request: camera and microphone together, with the chosen devices when asked. */
export function captureConstraints(prefs: DevicePrefs, withDeviceIds: boolean): MediaStreamConstraints {
  const video: MediaTrackConstraints = { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } };
  const audio: MediaTrackConstraints = { echoCancellation: true, noiseSuppression: true };
  if (withDeviceIds && prefs.cameraId) video.deviceId = { exact: prefs.cameraId };
  if (withDeviceIds && prefs.micId) audio.deviceId = { exact: prefs.micId };
  return { video, audio };
}

/**
 * One stream with camera and microphone. When a device is named, any failure costs one silent retry with the
 * system defaults; that second answer is the result.
 */
export async function openCamera(prefs: DevicePrefs = {}, media?: MediaDevicesLike): Promise<MediaStream> {
  const devices = media ?? browserMedia();
  try {
    return await devices.getUserMedia(captureConstraints(prefs, true));
  } catch (error) {
    if (!prefs.cameraId && !prefs.micId) throw error;
    return devices.getUserMedia(captureConstraints(prefs, false));
  }
}

export async function listDevices(media?: MediaDevicesLike): Promise<DeviceLists> {
  const all = await (media ?? browserMedia()).enumerateDevices();
  return {
    cameras: all.filter((d) => d.kind === "videoinput"),
    mics: all.filter((d) => d.kind === "audioinput"),
    speakers: all.filter((d) => d.kind === "audiooutput"),
  };
}

/** The two devices a choice can name, with where the choice keeps them and what the engine calls them. */
const ChosenDevices = [
  { role: "camera", id: "cameraId", label: "cameraLabel", list: "cameras", track: "video" },
  { role: "microphone", id: "micId", label: "micLabel", list: "mics", track: "audio" },
] as const;

type ChosenDevice = (typeof ChosenDevices)[number];

/**
 * The choice with each named device's label taken from the lists, so the device can be found again when the
 * engine gives it another id. A device that the lists do not hold keeps the label it had under the same id.
 */
export function labelChoice(prefs: DevicePrefs, lists: DeviceLists, previous: DevicePrefs = {}): DevicePrefs {
  const next: DevicePrefs = { ...prefs };
  for (const d of ChosenDevices) {
    const id = prefs[d.id];
    const found = id ? lists[d.list].find((x) => x.deviceId === id) : undefined;
    const kept = id && id === previous[d.id] ? (previous[d.label] ?? prefs[d.label]) : undefined;
    const label = found?.label || kept;
    if (label) next[d.label] = label;
    else delete next[d.label];
  }
  return next;
}

/**
 * The choice as the lists can serve it: a named device whose id the lists no longer hold, but that they hold
 * under the same label and kind, is named by its new id. Anything else stays as it was.
 */
export function matchChoice(prefs: DevicePrefs, lists: DeviceLists): DevicePrefs {
  let next = prefs;
  for (const d of ChosenDevices) {
    const id = prefs[d.id];
    const label = prefs[d.label];
    if (!id || !label) continue;
    const list = lists[d.list];
    if (list.some((x) => x.deviceId === id)) continue;
    const same = list.find((x) => x.label === label && x.deviceId !== "");
    if (same) next = { ...next, [d.id]: same.deviceId };
  }
  return next;
}

/** What a stream's track says of the device it comes from. */
function openedDevice(stream: MediaStream, d: ChosenDevice): { id?: string; label?: string } {
  const tracks = d.track === "video" ? stream.getVideoTracks?.() : stream.getAudioTracks?.();
  const track = tracks?.[0];
  if (!track) return {};
  const settings = typeof track.getSettings === "function" ? track.getSettings() : {};
  return { id: settings.deviceId, label: track.label };
}

/** A chosen device that the stream does not come from: gone from the machine, or there but not opened. */
export interface ChoiceMissed {
  role: "camera" | "microphone";
  label?: string;
  connected: boolean;
}

/**
 * Compares the stream with the choice it was asked for. Gives the choice to keep (ids and labels as the stream
 * shows them), the choice to ask for once more when a chosen device is there under another id, and the chosen
 * devices the stream does not come from.
 */
export function checkChoice(prefs: DevicePrefs, stream: MediaStream, lists: DeviceLists): {
  keep: DevicePrefs;
  retry: DevicePrefs | null;
  missed: ChoiceMissed[];
} {
  const keep: DevicePrefs = { ...prefs };
  let retry: DevicePrefs | null = null;
  const missed: ChoiceMissed[] = [];
  for (const d of ChosenDevices) {
    const id = prefs[d.id];
    if (!id) continue;
    const label = prefs[d.label];
    const opened = openedDevice(stream, d);
    if ((opened.id && opened.id === id) || (label && opened.label === label)) {
      if (opened.id) keep[d.id] = opened.id;
      if (opened.label) keep[d.label] = opened.label;
      continue;
    }
    const list = lists[d.list];
    const same = label ? list.find((x) => x.label === label && x.deviceId !== "") : list.find((x) => x.deviceId === id);
    if (same && same.deviceId !== id) retry = { ...(retry ?? prefs), [d.id]: same.deviceId };
    missed.push({ role: d.role, label, connected: same !== undefined });
  }
  return { keep, retry, missed };
}

/** The status line's words for chosen devices that are not in use. */
export function choiceMissedText(missed: readonly ChoiceMissed[]): string {
  return missed
    .map((m) => {
      const name = m.label ? `the chosen ${m.role} "${m.label}"` : `the chosen ${m.role}`;
      return `${name} ${m.connected ? "could not be opened" : "is not connected"}: the system default is used`;
    })
    .join("; ");
}

const ClosingHint = "Key-press presets keep working in the meantime.";

const CaptureErrorRows: readonly { names: readonly string[]; title: string; hint: string }[] = [
  {
    names: ["NotAllowedError", "PermissionDeniedError"],
    title: "Camera and microphone access was denied",
    hint: "Click the camera icon in your browser's address bar to allow access, then retry.",
  },
  {
    names: ["NotFoundError", "DevicesNotFoundError", "OverconstrainedError"],
    title: "No camera or microphone was found",
    hint: "Connect a camera/mic (or pick a different one in Settings), then retry.",
  },
  {
    names: ["NotReadableError", "TrackStartError", "AbortError"],
    title: "The camera is busy in another app",
    hint: "Close other apps using the camera (OBS, Zoom, Teams…) and retry.",
  },
];

function isDomException(error: unknown): error is DOMException {
  if (typeof DOMException !== "undefined" && error instanceof DOMException) return true;
  // A DOMException from another frame fails instanceof but keeps its class tag.
  return Object.prototype.toString.call(error) === "[object DOMException]";
}

export function describeCaptureError(error: unknown): CaptureError {
  if (isDomException(error)) {
    const row = CaptureErrorRows.find((r) => r.names.includes(error.name));
    if (row) return { title: row.title, hint: `${row.hint} ${ClosingHint}` };
  }
  const raw = error != null ? (error as { message?: unknown }).message : undefined;
  const message = typeof raw === "string" && raw !== "" ? raw : "Unknown error";
  return { title: "Camera unavailable", hint: `${message}. ${ClosingHint}` };
}

/** What the camera step needs of the sound mixer and the loudness meter. */
export interface CaptureModules {
  audio: {
    attachMic(stream: MediaStream): void;
    readonly micSource: AudioNode | null | undefined;
    setOutputDevice(deviceId: string): Promise<unknown> | unknown;
  };
  levels: { attach(source: AudioNode): void };
}

/** The application root's side of the camera step; every accessor reads the root's current value. */
export interface CameraStepHost {
  modules(): CaptureModules | null | undefined;
  video(): HTMLVideoElement | null | undefined;
  devicePrefs(): DevicePrefs;
  setCaptureError(error: CaptureError | null): void;
  setStatus(text: string): void;
  setDevices(lists: DeviceLists): void;
  /** Keeps the choice under the ids (and labels) the engine gives its devices now; restarts nothing. */
  rememberDevicePrefs?(prefs: DevicePrefs): void;
  /** Names the chosen devices that are not in use; "" once they all are. */
  setDeviceNotice?(text: string): void;
  /** Stand-ins for tests; default to the browser's. */
  openCamera?: (prefs: DevicePrefs) => Promise<MediaStream>;
  listDevices?: () => Promise<DeviceLists>;
}

/**
 * The camera step: the new stream plays before the old one stops, the microphone goes to the mixer and the
 * meter, the device lists are refreshed and the speakers routed. Never rejects: a failure becomes the
 * capture error and what was done before it stays done.
 */
export async function startCamera(host: CameraStepHost): Promise<void> {
  const modules = host.modules();
  const video = host.video();
  if (!modules || !video) return;
  host.setCaptureError(null);
  host.setStatus("starting camera…");
  const list = host.listDevices ?? (() => listDevices());
  const chosen = host.devicePrefs();
  let prefs = chosen;
  try {
    if (prefs.cameraId || prefs.micId) {
      // Where the engine already names its devices, a chosen device is asked for under its id of today.
      const known = await list().catch(() => null);
      if (known) prefs = matchChoice(prefs, known);
    }
    let lists = await openAndPlay(host, modules, video, prefs, list);
    if (prefs.cameraId || prefs.micId) {
      let check = checkChoice(prefs, video.srcObject as MediaStream, lists);
      if (check.retry) {
        // A chosen device is there under another id, which the engine shows once a stream was granted: it is
        // asked for once more. Should that fail, the stream already playing stays.
        try {
          lists = await openAndPlay(host, modules, video, check.retry, list);
          check = checkChoice(check.retry, video.srcObject as MediaStream, lists);
        } catch (error) {
          console.warn("[zentu] the chosen device could not be opened again", error);
        }
      }
      // A choice changed meanwhile is the user's newer word; this run's findings are not kept over it.
      if (host.devicePrefs() === chosen) {
        if (!samePrefs(check.keep, chosen)) host.rememberDevicePrefs?.(check.keep);
        host.setDeviceNotice?.(choiceMissedText(check.missed));
      }
    }
    const speakerId = host.devicePrefs().speakerId;
    if (speakerId) routeSpeakers(modules, speakerId);
    host.setStatus("");
  } catch (error) {
    host.setCaptureError(describeCaptureError(error));
    host.setStatus("");
  }
}

/**
 * Opens a stream, plays it before the old one stops, hands its microphone to the mixer and the meter and
 * lists the devices. A stream that never played is closed and the old one put back before the failure goes on.
 */
async function openAndPlay(
  host: CameraStepHost,
  modules: CaptureModules,
  video: HTMLVideoElement,
  prefs: DevicePrefs,
  list: () => Promise<DeviceLists>,
): Promise<DeviceLists> {
  const shown = video.srcObject as MediaStream | null;
  const previous = shown && typeof shown.getTracks === "function" ? shown : null;
  let unplayed: MediaStream | null = null;
  try {
    const stream = await (host.openCamera ?? ((p: DevicePrefs) => openCamera(p)))(prefs);
    unplayed = stream;
    video.srcObject = stream;
    await video.play();
    unplayed = null;
    if (previous && previous !== stream) for (const track of previous.getTracks()) track.stop();
    modules.audio.attachMic(stream);
    const mic = modules.audio.micSource;
    if (mic) modules.levels.attach(mic);
    const lists = await list();
    host.setDevices(lists);
    return lists;
  } catch (error) {
    if (unplayed && unplayed !== previous) {
      // Closed so the camera is not left on; the old picture comes back.
      for (const track of unplayed.getTracks()) track.stop();
      if (video.srcObject === unplayed) {
        video.srcObject = previous;
        // The caller tells the user the camera did not start; whether the old picture resumes adds nothing
        // they could act on.
        if (previous) video.play().catch(() => undefined);
      }
    }
    throw error;
  }
}

function samePrefs(a: DevicePrefs, b: DevicePrefs): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof DevicePrefs>;
  return [...keys].every((k) => a[k] === b[k]);
}

function routeSpeakers(modules: CaptureModules, speakerId: string): void {
  try {
    const pending = modules.audio.setOutputDevice(speakerId);
    if (pending && typeof (pending as Promise<unknown>).catch === "function") {
      // The output stays where it was; the settings' speaker choice is where the user picks again.
      (pending as Promise<unknown>).catch(() => undefined);
    }
  } catch {
    // A speaker that cannot be chosen leaves the output where it was.
  }
}
