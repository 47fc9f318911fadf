// The audio mixer and the loudness meter in Debian's Chromium: real audio graphs, measured with analysers.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";

/** 16-bit mono PCM WAV of a sine. */
function makeWav(sampleRate: number, seconds: number, amplitude: number, freq: number): Buffer {
  const n = Math.round(sampleRate * seconds);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write("RIFF", 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write("WAVE", 8);
  buf.write("fmt ", 12);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(sampleRate, 24);
  buf.writeUInt32LE(sampleRate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) {
    const v = Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * freq * i) / sampleRate));
    buf.writeInt16LE(v, 44 + i * 2);
  }
  return buf;
}

// Page-side helpers as plain script text, so the test runner never rewrites them.
const pageHelpers = `
window.__import = (p) => import(p);
window.__sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Largest sample size heard by an analyser over a time.
window.__peak = async (analyser, ms) => {
  const buf = new Float32Array(analyser.fftSize);
  let peak = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    analyser.getFloatTimeDomainData(buf);
    for (const v of buf) peak = Math.max(peak, Math.abs(v));
    await window.__sleep(20);
  }
  return peak;
};
// An analyser listening to the mixer's mix track, as a recorder would receive it.
window.__mixProbe = (mixer) => {
  const src = mixer.ctx.createMediaStreamSource(new MediaStream([mixer.mixTrack]));
  const a = mixer.ctx.createAnalyser();
  a.fftSize = 2048;
  src.connect(a);
  return a;
};
// A microphone stand-in: a sine of a given amplitude as a media stream from its own context.
window.__fakeMic = (amplitude, freq) => {
  const ctx = new AudioContext();
  const osc = ctx.createOscillator();
  osc.frequency.value = freq;
  const gain = ctx.createGain();
  gain.gain.value = amplitude;
  const dest = ctx.createMediaStreamDestination();
  osc.connect(gain).connect(dest);
  osc.start();
  return dest.stream;
};
`;

describe("audio mixer and loudness meter in Chromium", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  let page: Page;
  const fetched: Record<string, number> = {};

  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.addInitScript(pageHelpers);
    const tone = makeWav(48_000, 3, 0.8, 440);
    await page.route("**/snd/*", (route) => {
      const name = new URL(route.request().url()).pathname.split("/").pop()!;
      fetched[name] = (fetched[name] ?? 0) + 1;
      if (name === "tone.wav") return route.fulfill({ body: tone, contentType: "audio/wav" });
      if (name === "garbage.wav") return route.fulfill({ body: "not a sound", contentType: "audio/wav" });
      return route.fulfill({ status: 404, body: "missing" });
    });
    await page.goto(server.url + "/harness.html");
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("mixes a sound played at volume 0.5 at half its amplitude", async () => {
    const r = await page.evaluate(async () => {
      const w = window as any;
      const { AudioMixer } = await w.__import("/stage/audioMixer.ts");
      const mixer = new AudioMixer();
      await mixer.resume();
      const probe = w.__mixProbe(mixer);
      const silent = await w.__peak(probe, 200);
      await mixer.playSfx("/snd/tone.wav", 0.5);
      const half = await w.__peak(probe, 600);
      await w.__sleep(2600);
      await mixer.playSfx("/snd/tone.wav", 1);
      const full = await w.__peak(probe, 600);
      return { state: mixer.ctx.state, silent, half, full, track: mixer.mixTrack.kind };
    });
    expect(r.state).toBe("running");
    expect(r.track).toBe("audio");
    expect(r.silent).toBeLessThan(0.001);
    expect(r.half).toBeGreaterThan(0.37);
    expect(r.half).toBeLessThan(0.43);
    expect(r.half / r.full).toBeCloseTo(0.5, 1);
    expect(fetched["tone.wav"]).toBe(1);
  });

  it("takes the microphone out of the mix when muted but not out of the meter", async () => {
    const r = await page.evaluate(async () => {
      const w = window as any;
      const { AudioMixer } = await w.__import("/stage/audioMixer.ts");
      const { LevelMeter } = await w.__import("/sensing/levelMeter.ts");
      const mixer = new AudioMixer();
      await mixer.resume();
      const levels: number[] = [];
      const meter = new LevelMeter();
      meter.start(mixer.ctx, mixer.ctx.createGain(), (db: number) => levels.push(db));
      await w.__sleep(350);
      const beforeMic = levels.slice();
      mixer.attachMic(w.__fakeMic(0.5, 300));
      meter.attach(mixer.micSource);
      const probe = w.__mixProbe(mixer);
      const muted: boolean[] = [];
      mixer.onMicMuted = (m: boolean) => muted.push(m);
      await w.__sleep(300);
      const openPeak = await w.__peak(probe, 300);
      const openLevel = levels[levels.length - 1];
      mixer.setMicMuted("mute");
      await w.__sleep(200);
      const mutedPeak = await w.__peak(probe, 300);
      const mutedLevel = levels[levels.length - 1];
      // A camera restart brings another microphone: it replaces the old one everywhere, still muted.
      mixer.attachMic(w.__fakeMic(0.1, 300));
      meter.attach(mixer.micSource);
      await w.__sleep(400);
      const newMicLevel = levels[levels.length - 1];
      const newMicMutedPeak = await w.__peak(probe, 300);
      mixer.setMicMuted("toggle");
      await w.__sleep(200);
      const newMicPeak = await w.__peak(probe, 300);
      meter.stop();
      const count = levels.length;
      await w.__sleep(300);
      return { beforeMic, openPeak, openLevel, mutedPeak, mutedLevel, newMicLevel, newMicMutedPeak, newMicPeak, muted, stillCalled: levels.length !== count };
    });
    expect(r.beforeMic.length).toBeGreaterThanOrEqual(3);
    expect(r.beforeMic.every((l) => l === -100)).toBe(true);
    expect(r.openPeak).toBeGreaterThan(0.45);
    expect(r.openPeak).toBeLessThan(0.55);
    // A sine of amplitude 0.5 has an RMS of 0.354: -9 dBFS. On a busy machine a reading can take in a
    // window that straddles a change, hence 2 dB of room.
    expect(Math.abs(r.openLevel - -9.03)).toBeLessThan(2);
    expect(r.mutedPeak).toBeLessThan(0.001);
    expect(Math.abs(r.mutedLevel - -9.03)).toBeLessThan(2);
    expect(Math.abs(r.newMicLevel - -23.01)).toBeLessThan(2);
    expect(r.newMicMutedPeak).toBeLessThan(0.001);
    expect(r.newMicPeak).toBeGreaterThan(0.08);
    expect(r.newMicPeak).toBeLessThan(0.12);
    expect(r.muted).toEqual([true, false]);
    expect(r.stillCalled).toBe(false);
  });

  it("reads a constant 0.1 signal as -20 dB and silence as -100", async () => {
    const r = await page.evaluate(async () => {
      const w = window as any;
      const { LevelMeter } = await w.__import("/sensing/levelMeter.ts");
      const ctx = new AudioContext();
      await ctx.resume();
      const constant = ctx.createConstantSource();
      constant.offset.value = 0.1;
      constant.start();
      const loud: number[] = [];
      const quiet: number[] = [];
      const a = new LevelMeter();
      const b = new LevelMeter();
      a.start(ctx, constant, (db: number) => loud.push(db));
      b.start(ctx, ctx.createGain(), (db: number) => quiet.push(db));
      const t0 = performance.now();
      await w.__sleep(650);
      const elapsed = performance.now() - t0;
      a.stop();
      b.stop();
      return { loud, quiet, elapsed };
    });
    // Ten readings a second.
    expect(r.loud.length).toBeGreaterThanOrEqual(Math.floor(r.elapsed / 100) - 1);
    expect(r.loud.length).toBeLessThanOrEqual(Math.ceil(r.elapsed / 100));
    // The first reading may still hold the analyser's silent start.
    for (const db of r.loud.slice(2)) expect(db).toBeCloseTo(-20, 2);
    expect(r.quiet.every((db) => db === -100)).toBe(true);
  });

  it.each(["garbage.wav", "missing.wav"])("fails every later play of %s at once, fetching it once", async (name) => {
    const r = await page.evaluate(async (url) => {
      const w = window as any;
      const { AudioMixer } = await w.__import("/stage/audioMixer.ts");
      const mixer = new AudioMixer();
      const errors: string[] = [];
      await Promise.all([mixer.playSfx(url, 1).catch((e: Error) => errors.push(e.name)), mixer.playSfx(url, 1).catch((e: Error) => errors.push(e.name))]);
      await mixer.playSfx(url, 1).catch((e: Error) => errors.push(e.name));
      return { errors };
    }, `/snd/${name}`);
    expect(r.errors).toHaveLength(3);
    expect(new Set(r.errors).size).toBe(1);
    expect(fetched[name]).toBe(1);
  });

  it("offers the output device choice only where the engine has it", async () => {
    const r = await page.evaluate(async () => {
      const w = window as any;
      const { AudioMixer } = await w.__import("/stage/audioMixer.ts");
      const mixer = new AudioMixer();
      const native = typeof (AudioContext.prototype as any).setSinkId === "function";
      let result = "ok";
      await mixer.setOutputDevice("").catch((e: Error) => (result = e.name));
      let refused = "ok";
      if (native) await mixer.setOutputDevice("no-such-device").catch((e: Error) => (refused = e.name));
      return { native, can: AudioMixer.canSetOutputDevice, result, refused };
    });
    expect(r.can).toBe(r.native);
    expect(r.result).toBe("ok");
    if (r.native) expect(r.refused).not.toBe("ok");
  });
});
