import { describe, expect, it } from "vitest";
import {
  ActionGroups,
  ActionIcons,
  ActionLabels,
  ActionTypes,
  KeyIcons,
  SlotsPerPage,
  TriggerDescriptions,
  TriggerGroups,
  TriggerKinds,
  slotColumn,
  slotRow,
} from "./catalog";
import { actionIconName, defaultAction, defaultTrigger, isSoundFile, isVisualFile, keyIconName, newKey } from "./defaults";
import type { Action, Binding } from "./types";

const url = (name: string) => `media://${name}`;

describe("defaultTrigger", () => {
  it.each([
    ["gesture", '{"kind":"gesture","gesture":"Thumb_Up","minConfidence":0.6,"holdFrames":5}'],
    ["combo", '{"kind":"combo","first":"Thumb_Up","second":"Victory","windowMs":2000,"minConfidence":0.6,"holdFrames":3}'],
    ["face", '{"kind":"face","expression":"smile","minScore":0.5,"holdFrames":5}'],
    ["head", '{"kind":"head","movement":"nod"}'],
    ["hotkey", '{"kind":"hotkey","code":"F8"}'],
    ["audio", '{"kind":"audio","thresholdDb":-15}'],
    ["timer", '{"kind":"timer","mode":"interval","seconds":60}'],
    ["planet", '{"kind":"audio","thresholdDb":-15}'],
    ["", '{"kind":"audio","thresholdDb":-15}'],
  ])("%s gives %s (fields in stored order)", (kind, json) => {
    expect(JSON.stringify(defaultTrigger(kind))).toBe(json);
  });

  it("gives a new record on every call", () => {
    const a = defaultTrigger("combo");
    const b = defaultTrigger("combo");
    expect(a).toEqual(b);
    expect(a).not.toBe(b);
    (a as { windowMs: number }).windowMs = 5;
    expect(defaultTrigger("combo")).toEqual(b);
  });
});

describe("defaultAction", () => {
  it.each([
    ["overlay", '{"type":"overlay","url":"","durationMs":3000,"position":"center","widthFrac":0.35}'],
    ["sound", '{"type":"sound","url":"","volume":1}'],
    ["text", '{"type":"text","text":"Nice one!","fontSize":48,"color":"#ffffff","position":"top-left","durationMs":3000}'],
    ["effect", '{"type":"effect","effect":"flash","color":"#ffffff","intensity":0.8,"durationMs":600}'],
    ["counter", '{"type":"counter","counter":"deaths","op":"increment","showOnScreen":true}'],
    ["tts", '{"type":"tts","text":"Hello chat!","rate":1,"volume":1}'],
    ["mic", '{"type":"mic","command":"toggle"}'],
    ["replay", '{"type":"replay"}'],
    ["recording", '{"type":"recording","command":"toggle"}'],
    ["planet", '{"type":"recording","command":"toggle"}'],
  ])("%s with no media gives %s", (type, json) => {
    expect(JSON.stringify(defaultAction(type, [], url))).toBe(json);
  });

  it.each([
    { media: ["b.PNG", "a.mp3", "c.gif"], overlay: "media://b.PNG", sound: "media://a.mp3" },
    { media: ["clip.mov", "notes.txt"], overlay: "", sound: "" },
    { media: [], overlay: "", sound: "" },
    { media: ["x.mp3.txt", "y.OGG", "photo.JPEG"], overlay: "media://photo.JPEG", sound: "media://y.OGG" },
  ])("media $media: overlay $overlay, sound $sound", ({ media, overlay, sound }) => {
    expect((defaultAction("overlay", media, url) as { url: string }).url).toBe(overlay);
    expect((defaultAction("sound", media, url) as { url: string }).url).toBe(sound);
    expect(defaultAction("planet", media, url)).toEqual({ type: "recording", command: "toggle" });
  });

  it("an empty media URL (the desktop store before its folder is known) gives an empty url", () => {
    expect(defaultAction("overlay", ["a.png"], () => "")).toMatchObject({ url: "" });
  });

  it("gives a new record on every call", () => {
    const a = defaultAction("text", [], url) as Extract<Action, { type: "text" }>;
    a.text = "changed";
    expect(defaultAction("text", [], url)).toMatchObject({ text: "Nice one!" });
  });
});

describe("media file names", () => {
  it.each([
    ["a.mp3", true, false],
    ["A.WAV", true, false],
    ["b.Ogg", true, false],
    ["x.mp3.txt", false, false],
    ["photo.JPEG", false, true],
    ["p.jpg", false, true],
    ["anim.webp", false, true],
    ["c.gif", false, true],
    ["v.webm", false, true],
    ["v.MP4", false, true],
    ["clip.mov", false, false],
    ["mp3", false, false],
    ["notes.txt", false, false],
  ])("%s: sound %s, visual %s", (name, sound, visual) => {
    expect(isSoundFile(name)).toBe(sound);
    expect(isVisualFile(name)).toBe(visual);
  });
});

describe("newKey", () => {
  it("has the new key's fields in stored order, and no icon at all", () => {
    const k = newKey(2, 4);
    expect(Object.keys(k)).toEqual(["id", "name", "enabled", "trigger", "actions", "cooldownMs", "page", "slot"]);
    expect(k).toMatchObject({ name: "New key", enabled: true, actions: [], cooldownMs: 2000, page: 2, slot: 4 });
    expect(k.trigger).toEqual({ kind: "gesture", gesture: "Thumb_Up", minConfidence: 0.6, holdFrames: 5 });
    expect("icon" in k).toBe(false);
    expect(k.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newKey(0, 0).id).not.toBe(k.id);
  });
});

describe("icons", () => {
  const base: Binding = newKey(0, 0);
  const sound = { type: "sound", url: "", volume: 1 } as Action;
  it.each([
    { why: "a chosen icon", b: { ...base, icon: "star" }, want: "star" },
    { why: "an unknown icon, first action sound (disabled)", b: { ...base, icon: "planet", actions: [{ ...sound, disabled: true }] }, want: "music" },
    { why: "no icon, no actions", b: base, want: "bolt" },
    { why: "first action of an unknown type", b: { ...base, actions: [{ type: "planet" } as never, sound] }, want: "bolt" },
    { why: "an empty icon text", b: { ...base, icon: "", actions: [sound] }, want: "music" },
  ])("keyIconName: $why", ({ b, want }) => {
    expect(keyIconName(b)).toBe(want);
  });

  it("actionIconName names the nine types and nothing else", () => {
    for (const t of ActionTypes) expect(actionIconName(t)).toBe(ActionIcons[t]);
    expect(actionIconName("planet")).toBeUndefined();
    expect(actionIconName("toString")).toBeUndefined();
  });
});

describe("catalogues", () => {
  it("hold the tables in their order", () => {
    expect(KeyIcons).toHaveLength(27);
    expect(new Set(KeyIcons).size).toBe(27);
    expect(ActionTypes).toEqual(["overlay", "sound", "text", "effect", "counter", "tts", "mic", "replay", "recording"]);
    expect(Object.values(ActionLabels)[7]).toBe("Save replay");
    expect(ActionGroups.flatMap((g) => g.types).sort()).toEqual([...ActionTypes].sort());
    expect(TriggerKinds).toEqual(["gesture", "combo", "face", "head", "hotkey", "audio", "timer"]);
    expect(TriggerGroups.flatMap((g) => g.kinds)).toEqual(TriggerKinds);
    expect(TriggerDescriptions.gesture.endsWith("palm\u2026)")).toBe(true);
  });

  it("deck geometry is five columns by three rows, row-major", () => {
    expect(SlotsPerPage).toBe(15);
    expect([slotRow(0), slotColumn(0)]).toEqual([0, 0]);
    expect([slotRow(7), slotColumn(7)]).toEqual([1, 2]);
    expect([slotRow(14), slotColumn(14)]).toEqual([2, 4]);
  });
});
