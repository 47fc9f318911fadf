// Spoken text for "tts" actions: the system's own speech output, never the recorded mix.

const clamp = (value: number, low: number, high: number, fallback: number) =>
  Number.isFinite(value) ? Math.min(high, Math.max(low, value)) : fallback;

/**
 * Queues one utterance after whatever is still being spoken (nothing is cancelled). Nothing happens for an
 * empty text or where the platform has no speech synthesis.
 */
export function speakText(text: string, rate: number, volume: number): void {
  const synth = typeof globalThis.speechSynthesis === "undefined" ? undefined : globalThis.speechSynthesis;
  const Utterance =
    typeof globalThis.SpeechSynthesisUtterance === "undefined" ? undefined : globalThis.SpeechSynthesisUtterance;
  if (!synth || !Utterance || !text) return;
  const utterance = new Utterance(text);
  utterance.rate = clamp(rate, 0.5, 2, 1);
  utterance.volume = clamp(volume, 0, 1, 1);
  synth.speak(utterance);
}
