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
  const shown = video.srcObject as MediaStream | null;
  const previous = shown && typeof shown.getTracks === "function" ? shown : null;
  let unplayed: MediaStream | null = null;
  try {
    const prefs = host.devicePrefs();
    const stream = await (host.openCamera ?? ((p: DevicePrefs) => openCamera(p)))(prefs);
    unplayed = stream;
    video.srcObject = stream;
    await video.play();
    unplayed = null;
    if (previous && previous !== stream) for (const track of previous.getTracks()) track.stop();
    modules.audio.attachMic(stream);
    const mic = modules.audio.micSource;
    if (mic) modules.levels.attach(mic);
    host.setDevices(await (host.listDevices ?? (() => listDevices()))());
    const speakerId = host.devicePrefs().speakerId;
    if (speakerId) routeSpeakers(modules, speakerId);
    host.setStatus("");
  } catch (error) {
    if (unplayed && unplayed !== previous) {
      // A stream that never played is closed (so the camera is not left on) and the old one put back.
      for (const track of unplayed.getTracks()) track.stop();
      if (video.srcObject === unplayed) {
        video.srcObject = previous;
        // The capture error set below already tells the user the camera did not start; whether the old
        // picture resumes adds nothing they could act on.
        if (previous) video.play().catch(() => undefined);
      }
    }
    host.setCaptureError(describeCaptureError(error));
    host.setStatus("");
  }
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
