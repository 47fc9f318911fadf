// A prepared home folder for the host: a deck that uses every trigger kind, a few media files of each
// kind (sounds written here, pictures from tests/data) and long names and hotkeys that test the layout.
// Shared by scripts/screenshots.mjs and the layout checks in tests/e2e.
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

export const repoRoot = resolve(import.meta.dirname, "..");
export const appDataDir = (home) => join(home, "data", "app.zentu.desktop");
export const assetsDir = (home) => join(appDataDir(home), "assets");
export const fakeCamera = join(repoRoot, "tests/data/video/gestures_sequence.mjpeg");

/** A mono 16-bit WAV of a falling tone, `seconds` long. */
export function toneWav(seconds, startHz, endHz) {
  const rate = 22050;
  const count = Math.round(seconds * rate);
  const data = Buffer.alloc(count * 2);
  let phase = 0;
  for (let i = 0; i < count; i++) {
    const t = i / count;
    phase += (2 * Math.PI * (startHz + (endHz - startHz) * t)) / rate;
    const fade = Math.min(1, (1 - t) * 8, t * 50);
    data.writeInt16LE(Math.round(Math.sin(phase) * 12000 * fade), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

export const MediaNames = {
  thumbs: "thumbs-up.png",
  palms: "two-palms.png",
  longSound: "airhorn-long-version.wav",
  shortSound: "airhorn-short-version.wav",
  notes: "notes.txt",
};

const mediaUrl = (home, name) => "zentu-media://localhost/" + encodeURIComponent(join(assetsDir(home), name));

function key(id, name, slot, trigger, actions, extra = {}) {
  return { id, name, enabled: true, trigger, actions, cooldownMs: 0, page: 0, slot, ...extra };
}

/** Writes the deck and the media into `home`; returns the deck. */
export function prepareHome(home) {
  const assets = assetsDir(home);
  mkdirSync(assets, { recursive: true });
  copyFileSync(join(repoRoot, "tests/data/photos/thumbs-up.png"), join(assets, MediaNames.thumbs));
  copyFileSync(join(repoRoot, "tests/data/photos/two-palms.png"), join(assets, MediaNames.palms));
  writeFileSync(join(assets, MediaNames.longSound), toneWav(2.6, 660, 440));
  writeFileSync(join(assets, MediaNames.shortSound), toneWav(0.7, 880, 660));
  writeFileSync(join(assets, MediaNames.notes), "stream notes\n");
  const url = (name) => mediaUrl(home, name);
  const deck = [
    key("k-thumbs", "Thumbs up", 0, { kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 }, [
      { type: "overlay", url: url(MediaNames.thumbs), position: "top-right", durationMs: 3000, widthFrac: 0.3 },
      { type: "sound", url: url(MediaNames.shortSound), volume: 0.8 },
    ], { cooldownMs: 4000 }),
    key("k-airhorn", "Airhorn", 1, { kind: "hotkey", code: "Ctrl+Alt+Shift+F12" }, [
      { type: "sound", url: url(MediaNames.longSound), volume: 1 },
    ], { cooldownMs: 6000, icon: "music" }),
    key("k-intro", "Intro banner", 2, { kind: "timer", mode: "interval", seconds: 300 }, [
      { type: "text", text: "Welcome to the stream!", color: "#ffffff", fontSize: 48, position: "top-left", durationMs: 3000 },
      { type: "effect", effect: "shake", color: "#ffffff", intensity: 0.6, durationMs: 600, delayMs: 500 },
      { type: "tts", text: "Welcome everybody", rate: 1, volume: 0.9 },
    ]),
    key("k-smile", "Smile", 3, { kind: "face", expression: "smile", minScore: 0.5, holdFrames: 5 }, [
      { type: "effect", effect: "flash", color: "#ffe08a", intensity: 0.7, durationMs: 400 },
    ], { enabled: false }),
    key("k-nod", "Nod count", 5, { kind: "head", movement: "nod" }, [
      { type: "counter", counter: "nods", op: "increment", showOnScreen: true },
    ]),
    key("k-combo", "Victory combo", 6, { kind: "combo", first: "Thumb_Up", second: "Victory", windowMs: 2000, minConfidence: 0.6, holdFrames: 3 }, [
      { type: "overlay", url: url(MediaNames.palms), position: "center", durationMs: 2000, widthFrac: 0.35 },
    ]),
    key("k-replay", "Replay", 7, { kind: "hotkey", code: "F9" }, [{ type: "replay" }]),
    key("k-loud", "Too loud", 8, { kind: "audio", thresholdDb: -15 }, [{ type: "mic", command: "mute" }], { cooldownMs: 2000 }),
    key("k-record", "Record", 10, { kind: "hotkey", code: "Ctrl+Shift+KeyR" }, [{ type: "recording", command: "toggle" }], { icon: "record" }),
    key("k-old", "Old pose", 11, { kind: "gesture", gesture: "custom:removed-pose", minConfidence: 0.6, holdFrames: 5 }, [
      { type: "text", text: "pose!", color: "#7ee0a3", fontSize: 64, position: "center", durationMs: 1500 },
    ]),
  ];
  writeFileSync(join(appDataDir(home), "bindings.json"), JSON.stringify(deck, null, 2));
  return deck;
}
