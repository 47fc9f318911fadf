import { describe, expect, it, vi } from "vitest";
import {
  captureConstraints,
  checkChoice,
  choiceMissedText,
  describeCaptureError,
  labelChoice,
  matchChoice,
  listDevices,
  openCamera,
  startCamera,
  type CameraStepHost,
  type DevicePrefs,
  type CaptureError,
  type CaptureModules,
  type DeviceLists,
  type MediaDevicesLike,
} from "./capture";

const closing = "Key-press presets keep working in the meantime.";
const dom = (name: string, message = "x") => new DOMException(message, name);

describe("describeCaptureError", () => {
  it.each([
    ["NotAllowedError", "Camera and microphone access was denied", "Click the camera icon in your browser's address bar to allow access, then retry."],
    ["PermissionDeniedError", "Camera and microphone access was denied", "Click the camera icon in your browser's address bar to allow access, then retry."],
    ["NotFoundError", "No camera or microphone was found", "Connect a camera/mic (or pick a different one in Settings), then retry."],
    ["DevicesNotFoundError", "No camera or microphone was found", "Connect a camera/mic (or pick a different one in Settings), then retry."],
    ["OverconstrainedError", "No camera or microphone was found", "Connect a camera/mic (or pick a different one in Settings), then retry."],
    ["NotReadableError", "The camera is busy in another app", "Close other apps using the camera (OBS, Zoom, Teams…) and retry."],
    ["TrackStartError", "The camera is busy in another app", "Close other apps using the camera (OBS, Zoom, Teams…) and retry."],
    ["AbortError", "The camera is busy in another app", "Close other apps using the camera (OBS, Zoom, Teams…) and retry."],
    ["SecurityError", "Camera unavailable", "x."],
  ])("a DOM exception named %s", (name, title, hint) => {
    expect(describeCaptureError(dom(name))).toEqual({ title, hint: `${hint} ${closing}` });
  });

  it.each([
    ["an Error", new Error("Device exploded"), "Device exploded."],
    ["a plain object named like a DOM error", { name: "NotAllowedError", message: "fake" }, "fake."],
    ["an Error without message", new Error(""), "Unknown error."],
    ["undefined", undefined, "Unknown error."],
    ["null", null, "Unknown error."],
    ["a string", "boom", "Unknown error."],
  ])("%s is \"Camera unavailable\"", (_label, error, hint) => {
    expect(describeCaptureError(error)).toEqual({ title: "Camera unavailable", hint: `${hint} ${closing}` });
  });
});

function fakeMedia(answers: (MediaStream | Error | DOMException)[]) {
  const requests: MediaStreamConstraints[] = [];
  const media: MediaDevicesLike = {
    getUserMedia: vi.fn(async (c: MediaStreamConstraints) => {
      requests.push(JSON.parse(JSON.stringify(c)));
      const next = answers.shift();
      if (!next || next instanceof Error || next instanceof DOMException) throw next ?? new Error("no more answers");
      return next;
    }),
    enumerateDevices: async () =>
      [
        { kind: "audioinput", deviceId: "m1", label: "", groupId: "g" },
        { kind: "videoinput", deviceId: "c1", label: "Cam 1", groupId: "g" },
        { kind: "audiooutput", deviceId: "s1", label: "Speakers", groupId: "g" },
        { kind: "videoinput", deviceId: "c2", label: "Cam 2", groupId: "h" },
      ] as MediaDeviceInfo[],
  };
  return { media, requests };
}

const stream = { id: "new" } as unknown as MediaStream;
const plain = captureConstraints({}, false);

describe("openCamera", () => {
  it("makes exactly one request with the table's constraints and no ids by default", async () => {
    const { media, requests } = fakeMedia([stream]);
    await expect(openCamera(undefined, media)).resolves.toBe(stream);
    expect(requests).toEqual([
      {
        video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
        audio: { echoCancellation: true, noiseSuppression: true },
      },
    ]);
  });

  it("adds the exact ids, and empty ids add nothing", async () => {
    expect(captureConstraints({ cameraId: "c1", micId: "m1" }, true)).toEqual({
      video: { ...(plain.video as object), deviceId: { exact: "c1" } },
      audio: { ...(plain.audio as object), deviceId: { exact: "m1" } },
    });
    const { media, requests } = fakeMedia([dom("NotAllowedError")]);
    await expect(openCamera({ cameraId: "", micId: "" }, media)).rejects.toThrow();
    expect(requests).toEqual([plain]);
  });

  it("retries once without any id when a named device is missing", async () => {
    const { media, requests } = fakeMedia([dom("OverconstrainedError"), stream]);
    await expect(openCamera({ cameraId: "gone" }, media)).resolves.toBe(stream);
    expect(requests).toEqual([{ ...plain, video: { ...(plain.video as object), deviceId: { exact: "gone" } } }, plain]);
  });

  it("gives the second request's failure when the retry fails too", async () => {
    const { media, requests } = fakeMedia([dom("NotFoundError"), dom("NotAllowedError")]);
    const error = await openCamera({ micId: "m9" }, media).catch((e: unknown) => e);
    expect(requests).toHaveLength(2);
    expect(describeCaptureError(error).title).toBe("Camera and microphone access was denied");
  });

  it("does not retry without a named device", async () => {
    const { media, requests } = fakeMedia([dom("NotReadableError"), stream]);
    await expect(openCamera({ speakerId: "s1" }, media)).rejects.toMatchObject({ name: "NotReadableError" });
    expect(requests).toHaveLength(1);
  });
});

describe("listDevices", () => {
  it("splits by kind in enumeration order", async () => {
    const lists = await listDevices(fakeMedia([]).media);
    expect(lists.cameras.map((d) => d.deviceId)).toEqual(["c1", "c2"]);
    expect(lists.mics.map((d) => d.deviceId)).toEqual(["m1"]);
    expect(lists.speakers.map((d) => d.deviceId)).toEqual(["s1"]);
  });
});

function fakeStream(name: string, log: string[]) {
  const track = { stop: () => log.push(`stop ${name}`) };
  return { id: name, getTracks: () => [track] } as unknown as MediaStream;
}

function harness(options: { open?: () => Promise<MediaStream>; list?: () => Promise<DeviceLists>; speakerId?: string; play?: () => Promise<void> }) {
  const log: string[] = [];
  const video = document.createElement("video");
  video.play = options.play ?? (async () => void log.push(`play ${(video.srcObject as MediaStream | null)?.id}`));
  let micSource: AudioNode | null = null;
  const modules: CaptureModules = {
    audio: {
      attachMic: (s) => {
        log.push(`attachMic ${s.id}`);
        micSource = { id: `mic of ${s.id}` } as unknown as AudioNode;
      },
      get micSource() {
        return micSource;
      },
      setOutputDevice: (id) => {
        log.push(`route ${id}`);
        return Promise.reject(new Error("no sink"));
      },
    },
    levels: { attach: (n) => log.push(`meter ${(n as unknown as { id: string }).id}`) },
  };
  const state: { error: CaptureError | null; status: string[]; devices: DeviceLists | null } = {
    error: { title: "old", hint: "old" },
    status: [],
    devices: null,
  };
  const host: CameraStepHost = {
    modules: () => modules,
    video: () => video,
    devicePrefs: () => ({ speakerId: options.speakerId }),
    setCaptureError: (e) => {
      state.error = e;
      log.push(`error ${e?.title ?? "cleared"}`);
    },
    setStatus: (t) => state.status.push(t),
    setDevices: (d) => {
      state.devices = d;
      log.push("devices");
    },
    openCamera: options.open,
    listDevices: options.list ?? (async () => ({ cameras: [], mics: [], speakers: [] })),
  };
  return { log, video, host, state };
}

describe("startCamera", () => {
  it("plays the new stream before stopping the old, then wires the mic and refreshes devices", async () => {
    const log0: string[] = [];
    const h = harness({ open: async () => fakeStream("new", log0), speakerId: "s1" });
    h.video.srcObject = fakeStream("old", h.log);
    await startCamera(h.host);
    expect(h.log).toEqual([
      "error cleared",
      "play new",
      "stop old",
      "attachMic new",
      "meter mic of new",
      "devices",
      "route s1",
    ]);
    expect(h.state.status).toEqual(["starting camera…", ""]);
    expect(h.state.error).toBeNull();
    expect(h.video.srcObject).toMatchObject({ id: "new" });
  });

  it.each([
    ["the request", { open: async () => Promise.reject(dom("NotReadableError")) }, "The camera is busy in another app", true],
    ["playback", { open: async () => fakeStream("new", []), play: () => Promise.reject(new Error("no play")) }, "Camera unavailable", true],
    ["listing devices", { open: async () => fakeStream("new", []), list: () => Promise.reject(new Error("enum")) }, "Camera unavailable", false],
  ])("turns a failure of %s into the capture error and clears the status", async (_label, options, title, oldStays) => {
    const h = harness(options);
    const old = fakeStream("old", h.log);
    h.video.srcObject = old;
    await expect(startCamera(h.host)).resolves.toBeUndefined();
    expect(h.state.error?.title).toBe(title);
    expect(h.state.error?.hint.endsWith(closing)).toBe(true);
    expect(h.state.status).toEqual(["starting camera…", ""]);
    // Before the new stream plays, the old one stays on the video and keeps running; after, what was done stays.
    expect(h.video.srcObject === old).toBe(oldStays);
    expect(h.log.includes("stop old")).toBe(!oldStays);
  });

  it("closes a new stream that never played and puts the old one back", async () => {
    const log: string[] = [];
    const h = harness({ open: async () => fakeStream("new", log), play: () => Promise.reject(new Error("no play")) });
    const old = fakeStream("old", log);
    h.video.srcObject = old;
    await startCamera(h.host);
    expect(log).toEqual(["stop new"]);
    expect(h.video.srcObject).toBe(old);
    expect(h.state.error).toEqual({ title: "Camera unavailable", hint: `no play. ${closing}` });
  });

  it("does nothing without modules or video", async () => {
    const h = harness({ open: async () => fakeStream("new", []) });
    await startCamera({ ...h.host, modules: () => null });
    await startCamera({ ...h.host, video: () => null });
    expect(h.log).toEqual([]);
    expect(h.state.status).toEqual([]);
  });
});

// ---- a chosen device found again ------------------------------------------------------------------

const dev = (kind: MediaDeviceKind, deviceId: string, label: string) => ({ kind, deviceId, label, groupId: "g" }) as MediaDeviceInfo;
const lists = (cameras: MediaDeviceInfo[], mics: MediaDeviceInfo[]): DeviceLists => ({ cameras, mics, speakers: [] });
const today = lists(
  [dev("videoinput", "cam-new", "USB Cam"), dev("videoinput", "built-in", "Built-in")],
  [dev("audioinput", "default", "Default"), dev("audioinput", "mic-new", "USB Mic")],
);
/** A stream whose tracks come from the devices named (deviceId and label as the engine reports them). */
function streamFrom(name: string, video: [string, string] | null, audio: [string, string] | null, log: string[] = []) {
  const track = (d: [string, string]) => ({ label: d[1], getSettings: () => ({ deviceId: d[0] }), stop: () => log.push(`stop ${name}`) });
  const v = video ? [track(video)] : [];
  const a = audio ? [track(audio)] : [];
  return { id: name, getTracks: () => [...v, ...a], getVideoTracks: () => v, getAudioTracks: () => a } as unknown as MediaStream;
}

describe("a chosen device under another id", () => {
  it.each([
    ["an id the lists hold stays", { micId: "mic-new", micLabel: "USB Mic" }, { micId: "mic-new", micLabel: "USB Mic" }],
    ["a vanished id is found again by label and kind", { micId: "mic-old", micLabel: "USB Mic" }, { micId: "mic-new", micLabel: "USB Mic" }],
    ["a label of another kind does not match", { cameraId: "cam-old", cameraLabel: "USB Mic" }, { cameraId: "cam-old", cameraLabel: "USB Mic" }],
    ["an old choice without a label stays as stored", { cameraId: "cam-old" }, { cameraId: "cam-old" }],
    ["a label the lists do not hold stays as stored", { micId: "mic-old", micLabel: "Gone Mic" }, { micId: "mic-old", micLabel: "Gone Mic" }],
  ])("matchChoice: %s", (_what, prefs, expected) => {
    expect(matchChoice(prefs, today)).toEqual(expected);
  });

  it.each([
    ["takes the label of the chosen id", { micId: "mic-new" }, {}, { micId: "mic-new", micLabel: "USB Mic" }],
    ["drops the label with the id", { cameraLabel: "USB Cam" }, { cameraId: "cam-new", cameraLabel: "USB Cam" }, {}],
    ["replaces the label of an earlier choice", { micId: "default", micLabel: "USB Mic" }, { micId: "mic-new", micLabel: "USB Mic" }, { micId: "default", micLabel: "Default" }],
    ["keeps the label of an unchanged id the lists miss", { cameraId: "cam-old" }, { cameraId: "cam-old", cameraLabel: "Old Cam" }, { cameraId: "cam-old", cameraLabel: "Old Cam" }],
  ])("labelChoice %s", (_what, prefs, previous, expected) => {
    expect(labelChoice(prefs as DevicePrefs, today, previous as DevicePrefs)).toEqual(expected);
  });

  it.each([
    ["the chosen devices in use, under new ids", ["cam-new", "USB Cam"], ["mic-new", "USB Mic"], { cameraId: "cam-new", cameraLabel: "USB Cam", micId: "mic-new", micLabel: "USB Mic" }, null, ""],
    ["the default where the chosen mic is there under a new id", ["cam-new", "USB Cam"], ["default", "Default"], { cameraId: "cam-new", cameraLabel: "USB Cam", micId: "mic-old", micLabel: "USB Mic" }, { cameraId: "cam-old", cameraLabel: "USB Cam", micId: "mic-new", micLabel: "USB Mic" }, 'the chosen microphone "USB Mic" could not be opened: the system default is used'],
  ])("checkChoice with %s", (_what, video, audio, keep, retry, text) => {
    const prefs: DevicePrefs = { cameraId: "cam-old", cameraLabel: "USB Cam", micId: "mic-old", micLabel: "USB Mic" };
    const check = checkChoice(prefs, streamFrom("s", video as [string, string], audio as [string, string]), today);
    expect(check.keep).toEqual(keep);
    expect(check.retry).toEqual(retry);
    expect(choiceMissedText(check.missed)).toBe(text);
  });

  it("names a chosen device that is gone, and one chosen before labels were kept", () => {
    const check = checkChoice({ cameraId: "cam-old", micId: "mic-old", micLabel: "Gone Mic" }, streamFrom("s", ["built-in", "Built-in"], ["default", "Default"]), today);
    expect(check.retry).toBeNull();
    expect(check.keep).toEqual({ cameraId: "cam-old", micId: "mic-old", micLabel: "Gone Mic" });
    expect(choiceMissedText(check.missed)).toBe(
      'the chosen camera is not connected: the system default is used; the chosen microphone "Gone Mic" is not connected: the system default is used',
    );
  });
});

describe("startCamera with a chosen device", () => {
  /** A camera step whose engine gives today's ids, and whose stored choice names yesterday's. */
  function chosen(prefs: DevicePrefs, answers: ((p: DevicePrefs) => MediaStream | Error | DOMException)[], listed = [today]) {
    const h = harness({});
    const asked: DevicePrefs[] = [];
    const remembered: DevicePrefs[] = [];
    const notices: string[] = [];
    let current = prefs;
    const host: CameraStepHost = {
      ...h.host,
      devicePrefs: () => current,
      openCamera: async (p) => {
        asked.push(p);
        const answer = answers.shift()!(p);
        if (answer instanceof Error || answer instanceof DOMException) throw answer;
        return answer;
      },
      listDevices: async () => listed.shift() ?? today,
      rememberDevicePrefs: (p) => {
        remembered.push(p);
        current = p;
      },
      setDeviceNotice: (t) => notices.push(t),
    };
    return { ...h, host, asked, remembered, notices };
  }
  const usbMic = (p: DevicePrefs) => (p.micId === "mic-new" ? streamFrom("usb", null, ["mic-new", "USB Mic"]) : streamFrom("default", null, ["default", "Default"]));
  const nothingYet = lists([dev("videoinput", "", "")], [dev("audioinput", "", "")]);

  it("asks for the chosen device under its new id when the engine already names it, opening once", async () => {
    const c = chosen({ micId: "mic-old", micLabel: "USB Mic" }, [usbMic]);
    await startCamera(c.host);
    expect(c.asked).toEqual([{ micId: "mic-new", micLabel: "USB Mic" }]);
    expect(c.remembered).toEqual([{ micId: "mic-new", micLabel: "USB Mic" }]);
    expect(c.notices).toEqual([""]);
    expect(c.video.srcObject).toMatchObject({ id: "usb" });
  });

  it("before the engine names devices, opens the default, then the chosen device, and stops the default after", async () => {
    const log: string[] = [];
    const c = chosen(
      { micId: "mic-old", micLabel: "USB Mic" },
      [() => streamFrom("default", null, ["default", "Default"], log), (p) => streamFrom("usb", null, [p.micId!, "USB Mic"], log)],
      [nothingYet, today, today],
    );
    await startCamera(c.host);
    expect(c.asked.map((p) => p.micId)).toEqual(["mic-old", "mic-new"]);
    expect(log).toEqual(["stop default"]);
    expect(c.video.srcObject).toMatchObject({ id: "usb" });
    expect(c.remembered).toEqual([{ micId: "mic-new", micLabel: "USB Mic" }]);
    expect(c.notices).toEqual([""]);
    expect(c.state.error).toBeNull();
  });

  it("keeps the default playing and names the device when it is gone, or cannot be opened again", async () => {
    const gone = chosen({ micId: "mic-old", micLabel: "Gone Mic" }, [usbMic]);
    await startCamera(gone.host);
    expect(gone.asked).toHaveLength(1);
    expect(gone.remembered).toEqual([]);
    expect(gone.notices).toEqual(['the chosen microphone "Gone Mic" is not connected: the system default is used']);

    const busy = chosen({ micId: "mic-old", micLabel: "USB Mic" }, [() => streamFrom("default", null, ["default", "Default"]), () => dom("NotReadableError")], [nothingYet, today]);
    await startCamera(busy.host);
    expect(busy.video.srcObject).toMatchObject({ id: "default" });
    expect(busy.state.error).toBeNull();
    expect(busy.notices).toEqual(['the chosen microphone "USB Mic" could not be opened: the system default is used']);
  });

  it("keeps a choice the user made while the camera started", async () => {
    const c = chosen({ micId: "mic-old", micLabel: "USB Mic" }, [usbMic]);
    const host = { ...c.host, devicePrefs: vi.fn(() => ({ micId: "mic-old", micLabel: "USB Mic" })) };
    host.devicePrefs.mockReturnValueOnce({ micId: "mic-old", micLabel: "USB Mic" });
    await startCamera(host);
    expect(c.remembered).toEqual([]);
    expect(c.notices).toEqual([]);
  });
});
