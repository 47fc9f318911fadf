import { describe, expect, it } from "vitest";
import type { Action, Trigger } from "../engine/types";
import { describeAction, describeTrigger, formatDuration, formatKeyCode, mediaFileName, triggerBadge } from "./formatters";

describe("formatKeyCode", () => {
  it.each([
    ["Ctrl+Shift+KeyA", "Ctrl+Shift+A"],
    ["Digit1", "1"],
    ["F8", "F8"],
    ["Numpad1", "Numpad1"],
    ["Alt+Digit3", "Alt+3"],
  ])("%s → %s", (code, text) => expect(formatKeyCode(code)).toBe(text));
});

describe("formatDuration", () => {
  it.each([
    [3725, "1:02:05"],
    [60, "1:00"],
    [5, "0:05"],
    [-4, "0:00"],
    [59.5, "1:00"],
    [3600, "1:00:00"],
  ])("%s s → %s", (s, text) => expect(formatDuration(s)).toBe(text));
});

describe("trigger texts", () => {
  it.each<[Trigger, string, string]>([
    [{ kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 }, "Gesture · Thumbs up · conf 0.60", "Thumbs up"],
    [{ kind: "combo", first: "custom:gone", second: "Victory", windowMs: 2000, minConfidence: 0.6, holdFrames: 3 }, "Combo · Deleted gesture then Victory", "Combo"],
    [{ kind: "face", expression: "smile", minScore: 0.5, holdFrames: 5 }, "Face · Smile · score 0.50", "Smile"],
    [{ kind: "face", expression: "wink", minScore: 0.5, holdFrames: 5 }, "Face · wink · score 0.50", "wink"],
    [{ kind: "head", movement: "nod" }, "Head · Nod", "Nod"],
    [{ kind: "head", movement: "shake" }, "Head · Shake", "Shake"],
    [{ kind: "hotkey", code: "Ctrl+KeyB" }, "Hotkey · Ctrl+B", "Ctrl+B"],
    [{ kind: "timer", mode: "interval", seconds: 90 }, "Timer · every 1:30", "1:30"],
    [{ kind: "timer", mode: "after-recording-start", seconds: 5 }, "Timer · 0:05 into recording", "0:05"],
    [{ kind: "audio", thresholdDb: -15 }, "Audio · above -15 dB", "-15 dB"],
  ])("%j", (trigger, described, badge) => {
    expect(describeTrigger(trigger)).toBe(described);
    expect(triggerBadge(trigger)).toBe(badge);
  });
});

describe("mediaFileName", () => {
  it.each([
    ["zentu-media://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fapp%2Fassets%2Fclip%20one.webm", "clip one.webm"],
    ["zentu-media://localhost/C%3A%5CUsers%5Cu%5Cassets%5Cclip%20one.webm", "clip one.webm"],
    ["/media/a.png", "a.png"],
    ["/media/", "/media/"],
    ["bad%E0%A4%A", "bad%E0%A4%A"],
  ])("%s → %s", (url, name) => expect(mediaFileName(url)).toBe(name));
});

describe("describeAction", () => {
  it.each<[Action, string]>([
    [{ type: "overlay", url: "", durationMs: 3000, position: "center", widthFrac: 0.35 }, "Overlay · no media"],
    [{ type: "overlay", url: "/media/cat.gif", durationMs: 3000, position: "center", widthFrac: 0.35 }, "Overlay · cat.gif"],
    [{ type: "sound", url: "", volume: 1 }, "Sound · no media"],
    [{ type: "text", text: "", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 3000 }, "Text · empty"],
    [{ type: "effect", effect: "flash", color: "#ffffff", intensity: 0.8, durationMs: 600 }, "Effect · flash"],
    [{ type: "counter", counter: "deaths", op: "increment", showOnScreen: true }, "Counter · deaths increment"],
    [{ type: "tts", text: "Hi", rate: 1, volume: 1 }, "Speak · Hi"],
    [{ type: "mic", command: "toggle" }, "Mic · toggle"],
    [{ type: "replay" }, "Save replay"],
    [{ type: "recording", command: "start" }, "Recording · start"],
  ])("%j", (action, text) => expect(describeAction(action)).toBe(text));
});
