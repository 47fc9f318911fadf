// The camera, microphone and speakers: the lists the platform offers, the user's choice (held once, here,
// and stored) and the camera step that opens them.
import type { DevicePrefs } from "../engine/types";
import { messageOf } from "../engine/errors";
import { labelChoice, type CameraStepHost } from "../sensing/capture";
import { storeDevicePrefs } from "../storage/preferences";
import type { LiveServices } from "./liveServices";
import type { LiveStore, StateSlice } from "./liveState";
import type { ModuleWiring } from "./moduleWiring";
import type { StatusLine } from "./statusLine";

type DeviceServices = Pick<LiveServices, "startCamera" | "listDevices" | "mediaDevices" | "preferences">;

export class Devices {
  private readonly choice: StateSlice<"devices" | "devicePrefs" | "captureError">;

  constructor(
    store: LiveStore,
    private readonly services: DeviceServices,
    private readonly wiring: ModuleWiring,
    private readonly status: StatusLine,
    private readonly cameraVideo: HTMLVideoElement,
  ) {
    this.choice = store.slice("devices", "devicePrefs", "captureError");
  }

  /** Opens the chosen camera and microphone (again); never rejects, a failure becomes the capture error. */
  runCamera(): Promise<void> {
    const modules = this.wiring.modules;
    const camera: CameraStepHost = {
      modules: () => modules,
      video: () => this.cameraVideo,
      devicePrefs: () => this.choice.read().devicePrefs,
      setCaptureError: (error) => this.choice.write({ captureError: error }),
      // The camera step's own texts are its progress; it takes them away when done.
      setStatus: (text) => this.status.show(text, "progress"),
      setDevices: (devices) => this.choice.write({ devices }),
      rememberDevicePrefs: (prefs) => this.remember(prefs),
      setDeviceNotice: (text) => this.status.hold("devices", text),
    };
    return this.services.startCamera(camera);
  }

  retryCamera = (): void => void this.runCamera();

  /** The user's choice: the speakers change at once, a new camera or microphone opens the camera again. */
  choose = async (chosen: DevicePrefs): Promise<void> => {
    const { devices, devicePrefs: previous } = this.choice.read();
    // The device's name is kept beside its id, so the choice is found again when its id changes.
    const prefs = labelChoice(chosen, devices, previous);
    this.remember(prefs);
    const modules = this.wiring.modules;
    if (!modules) return;
    if (prefs.speakerId !== previous.speakerId) {
      try {
        void modules.audio.setOutputDevice(prefs.speakerId ?? "").catch((error: unknown) => this.speakersNotChosen(error));
      } catch (error) {
        this.speakersNotChosen(error);
      }
    }
    if (prefs.cameraId !== previous.cameraId || prefs.micId !== previous.micId) await this.runCamera();
  };

  refresh = (): void => {
    this.services
      .listDevices()
      .then((devices) => this.choice.write({ devices }))
      // The lists stay as last listed; the settings' refresh button and the next device change list again.
      .catch((error: unknown) => console.warn("[zentu] devices could not be listed", error));
  };

  /** Lists the devices again whenever the platform's set changes. */
  followChanges(): void {
    const devices = this.services.mediaDevices();
    if (devices) devices.ondevicechange = () => this.refresh();
  }

  /** Ends the camera stream. */
  stop(): void {
    const stream = this.cameraVideo.srcObject as MediaStream | null;
    stream?.getTracks?.().forEach((track) => track.stop());
  }

  private remember(prefs: DevicePrefs): void {
    this.choice.write({ devicePrefs: prefs });
    storeDevicePrefs(prefs, this.services.preferences);
  }

  private speakersNotChosen(error: unknown): void {
    this.status.show("the chosen speakers could not be used: " + messageOf(error), "warn");
  }
}
