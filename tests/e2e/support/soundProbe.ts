// What a saved take holds of its sound, read the way a player would: the packet times of both tracks
// (ffprobe) and the stretches of digital silence in the decoded audio (ffmpeg's silence detector).
import { expect } from "vitest";
import { run } from "./host";

export interface SoundReport {
  /** End of the last audio packet and time of the last video frame, seconds. */
  audioEnd: number;
  videoEnd: number;
  /** First audio packet's time, seconds. */
  audioStart: number;
  /** Audio packets, and the largest step from one to the next, seconds. */
  audioPackets: number;
  audioStep: number;
  /** Silences of at least 100 ms (below -60 dB: the engine's noise suppression keeps a steady tone near
   *  -40 dB, so only missing sound reads as this). */
  silences: string[];
  /** All silence of at least 20 ms, summed, seconds: what the recorder wrote where the graph fell behind. */
  shortSilence: number;
}

async function packets(file: string, stream: "a" | "v"): Promise<number[][]> {
  const { stdout } = await run(
    "ffprobe",
    ["-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", file],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  return stdout
    .trim()
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split(",").map(Number));
}

async function silencesOf(file: string, minSeconds: number): Promise<string[]> {
  const { stderr } = await run(
    "ffmpeg",
    ["-v", "info", "-nostats", "-i", file, "-vn", "-af", `silencedetect=noise=-60dB:d=${minSeconds}`, "-f", "null", "-"],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  return stderr.split("\n").filter((line) => line.includes("silence_"));
}

export async function soundReport(file: string): Promise<SoundReport> {
  const audio = await packets(file, "a");
  const video = await packets(file, "v");
  let audioStep = 0;
  for (let i = 1; i < audio.length; i++) audioStep = Math.max(audioStep, audio[i][0] - audio[i - 1][0]);
  const last = audio.at(-1) ?? [0, 0];
  const short = await silencesOf(file, 0.02);
  const shortSilence = short
    .map((line) => /silence_duration: ([\d.]+)/.exec(line)?.[1])
    .filter(Boolean)
    .reduce((sum, d) => sum + Number(d), 0);
  return {
    audioEnd: audio.length ? last[0] + (last[1] || 0) : 0,
    videoEnd: video.at(-1)?.[0] ?? 0,
    audioStart: audio[0]?.[0] ?? 0,
    audioPackets: audio.length,
    audioStep,
    silences: await silencesOf(file, 0.1),
    shortSilence: Math.round(shortSilence * 1000) / 1000,
  };
}

/**
 * Sound from the video's start to its end: it opens with the pictures, no step over 100 ms from one audio
 * packet to the next, and it ends within 0.3 s of the last picture. Silence inside the sound is printed,
 * not held against it: the engine's fake microphone is driven by a timer that drops what a loaded machine
 * makes it late for, before the page ever hears it; where the graph itself fell behind, the recorder
 * writes silence on purpose.
 */
export function expectWholeSound(sound: SoundReport, what: string): void {
  const told = `${what}: ${JSON.stringify({ ...sound, silences: sound.silences.length / 2 })}`;
  console.info(told);
  expect(sound.audioPackets, told).toBeGreaterThan(0);
  expect(sound.audioStart, told).toBeLessThan(0.3);
  expect(Math.abs(sound.audioEnd - sound.videoEnd), told).toBeLessThanOrEqual(0.3);
  expect(sound.audioStep, told).toBeLessThanOrEqual(0.1);
}
