import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { speakText } from "./speech";

class FakeUtterance {
  rate = 1;
  volume = 1;
  constructor(readonly text: string) {}
}

describe("speakText", () => {
  let synth: { speak: ReturnType<typeof vi.fn>; cancel: ReturnType<typeof vi.fn> };
  beforeEach(() => {
    synth = { speak: vi.fn(), cancel: vi.fn() };
    vi.stubGlobal("speechSynthesis", synth);
    vi.stubGlobal("SpeechSynthesisUtterance", FakeUtterance);
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [1, 1, 1, 1],
    [3, 0.4, 2, 0.4],
    [0.1, 2, 0.5, 1],
    [1.5, -1, 1.5, 0],
    [Number.NaN, Number.NaN, 1, 1],
  ])("rate %s and volume %s are spoken at %s and %s", (rate, volume, spokenRate, spokenVolume) => {
    speakText("Hello chat!", rate, volume);
    expect(synth.speak).toHaveBeenCalledTimes(1);
    const u = synth.speak.mock.calls[0][0] as FakeUtterance;
    expect([u.text, u.rate, u.volume]).toEqual(["Hello chat!", spokenRate, spokenVolume]);
  });

  it("queues behind speech still playing and never cancels it", () => {
    speakText("one", 1, 1);
    speakText("two", 1, 1);
    expect(synth.speak.mock.calls.map((c) => (c[0] as FakeUtterance).text)).toEqual(["one", "two"]);
    expect(synth.cancel).not.toHaveBeenCalled();
  });

  it("says nothing for an empty text", () => {
    speakText("", 1, 1);
    expect(synth.speak).not.toHaveBeenCalled();
  });

  it("does nothing where the platform has no speech synthesis", () => {
    vi.stubGlobal("speechSynthesis", undefined);
    expect(() => speakText("hi", 1, 1)).not.toThrow();
    expect(synth.speak).not.toHaveBeenCalled();
  });
});
