import { beforeEach, describe, expect, it } from "vitest";
import {
  loadDevicePrefs,
  loadPageCount,
  loadReplayEnabled,
  loadShowLog,
  loadStartMode,
  PreferenceKeys,
  type PreferenceStorage,
  readJsonArray,
  readJsonObject,
  removeSettings,
  SettingsKeys,
  storePageCount,
  writePreference,
} from "./preferences";

beforeEach(() => localStorage.clear());

const set = (key: string, value: string) => localStorage.setItem(key, value);

describe("the key table", () => {
  it("holds twelve keys, the first ten of them settings, in order", () => {
    const all = Object.values(PreferenceKeys);
    expect(all).toHaveLength(12);
    expect(all.every((k) => k.startsWith("zentu."))).toBe(true);
    expect(SettingsKeys).toEqual(all.slice(0, 10));
    expect(SettingsKeys).not.toContain("zentu.customGestures");
    expect(SettingsKeys).not.toContain("zentu.counters");
  });
});

describe("readers on a first start", () => {
  it("give every default", () => {
    expect(loadReplayEnabled()).toBe(true);
    expect(loadShowLog()).toBe(true);
    expect(loadStartMode()).toBe("edit");
    expect(loadPageCount()).toBe(1);
    expect(loadDevicePrefs()).toEqual({});
    expect(readJsonObject(PreferenceKeys.confirmSkip)).toEqual({});
    expect(readJsonArray(PreferenceKeys.customGestures)).toEqual([]);
  });
});

describe("stored values", () => {
  it.each([
    ["0", false],
    ["1", true],
    ["false", true],
    ["", true],
  ])("replayEnabled %j reads %s", (text, want) => {
    set(PreferenceKeys.replayEnabled, text);
    expect(loadReplayEnabled()).toBe(want);
  });

  it.each([
    ["0", false],
    ["no", true],
  ])("showLog %j reads %s", (text, want) => {
    set(PreferenceKeys.showLog, text);
    expect(loadShowLog()).toBe(want);
  });

  it.each([
    ["live", "live"],
    ["Live", "edit"],
    ["edit", "edit"],
    ["x", "edit"],
  ])("startMode %j reads %s", (text, want) => {
    set(PreferenceKeys.startMode, text);
    expect(loadStartMode()).toBe(want);
  });

  it.each([
    ["0", 1],
    ["-3", 1],
    ["abc", 1],
    ["", 1],
    ["0.5", 1],
    ["3", 3],
    ["12", 12],
  ])("deck.pages %j reads %i", (text, want) => {
    set(PreferenceKeys.deckPages, text);
    expect(loadPageCount()).toBe(want);
  });

  it("the page count is stored as decimal text", () => {
    storePageCount(3);
    expect(localStorage.getItem(PreferenceKeys.deckPages)).toBe("3");
  });

  it.each([
    ["not json", {}],
    ["null", {}],
    ['{"cameraId":"c1","micId":"m1"}', { cameraId: "c1", micId: "m1" }],
  ])("devices %j reads %j", (text, want) => {
    set(PreferenceKeys.devices, text);
    expect(loadDevicePrefs()).toEqual(want);
  });

  it.each([
    ["{bad", {}],
    ["[1,2]", {}],
    ["null", {}],
    ["7", {}],
    ['{"key":true}', { key: true }],
  ])("a JSON-object key holding %j reads %j", (text, want) => {
    set(PreferenceKeys.confirmSkip, text);
    expect(readJsonObject(PreferenceKeys.confirmSkip)).toEqual(want);
  });

  it.each([
    ["{}", []],
    ["oops", []],
    ['[{"id":"a"}]', [{ id: "a" }]],
  ])("a JSON-array key holding %j reads %j", (text, want) => {
    set(PreferenceKeys.customGestures, text);
    expect(readJsonArray(PreferenceKeys.customGestures)).toEqual(want);
  });
});

describe("reset", () => {
  it("removes the ten settings keys in order and keeps gestures and counters", () => {
    const removed: string[] = [];
    const values = new Map<string, string>(Object.values(PreferenceKeys).map((k) => [k, "1"]));
    const storage: PreferenceStorage = {
      getItem: (k) => values.get(k) ?? null,
      setItem: (k, v) => void values.set(k, v),
      removeItem: (k) => {
        removed.push(k);
        values.delete(k);
      },
    };
    removeSettings(storage);
    expect(removed).toEqual(SettingsKeys);
    expect([...values.keys()]).toEqual(["zentu.customGestures", "zentu.counters"]);
  });
});

describe("a storage that refuses", () => {
  const refusing: PreferenceStorage = {
    getItem: () => {
      throw new Error("denied");
    },
    setItem: () => {
      throw new Error("quota");
    },
    removeItem: () => {
      throw new Error("denied");
    },
  };

  it("reads as empty and reports refused writes without throwing", () => {
    expect(loadReplayEnabled(refusing)).toBe(true);
    expect(loadPageCount(refusing)).toBe(1);
    expect(loadDevicePrefs(refusing)).toEqual({});
    expect(writePreference("zentu.showLog", "0", refusing)).toBe(false);
    expect(() => removeSettings(refusing)).not.toThrow();
  });
});
