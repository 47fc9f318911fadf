// Test support: a small live stream as the platform's recorder writes it: segment and clusters of unknown size, video on
// track 1 (a key frame every `keyEvery` frames, 33 ms apart), audio on track 2 (20 ms apart), a new
// cluster about every second. Each block's payload names its track and absolute time.
const id = (v: number) => {
  const out: number[] = [];
  for (let x = v; x > 0; x = Math.floor(x / 256)) out.unshift(x % 256);
  return out;
};
const size = (n: number) => (n < 127 ? [0x80 | n] : [0x40 | (n >> 8), n & 0xff]);
const el = (i: number, data: number[]) => [...id(i), ...size(data.length), ...data];
const uint = (v: number) => (v === 0 ? [0] : id(v));
const UNKNOWN = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];
const text = (s: string) => Array.from(new TextEncoder().encode(s));

function header(): number[] {
  const ebml = el(0x1a45dfa3, [...el(0x4286, [1]), ...el(0x4282, text("webm"))]);
  const info = el(0x1549a966, [...el(0x2ad7b1, [0x0f, 0x42, 0x40]), ...el(0x4d80, text("test"))]);
  const video = el(0xae, [...el(0xd7, [1]), ...el(0x83, [1]), ...el(0x86, text("V_VP9"))]);
  const audio = el(0xae, [...el(0xd7, [2]), ...el(0x83, [2]), ...el(0x86, text("A_OPUS"))]);
  const tracks = el(0x1654ae6b, [...video, ...audio]);
  return [...ebml, ...id(0x18538067), ...UNKNOWN, ...info, ...tracks];
}

function payload(track: number, time: number) {
  return [track, (time >> 16) & 0xff, (time >> 8) & 0xff, time & 0xff, 0xaa, 0xbb];
}

/** Video as block groups (a reference block marks a delta frame), audio as simple blocks, like Chromium. */
export function stream(seconds: number, keyEvery: number) {
  const events: { track: number; time: number; key: boolean }[] = [];
  for (let f = 0; f * 33 < seconds * 1000; f++) events.push({ track: 1, time: f * 33, key: f % keyEvery === 0 });
  for (let a = 0; a * 20 < seconds * 1000; a++) events.push({ track: 2, time: a * 20, key: true });
  events.sort((x, y) => x.time - y.time || x.track - y.track);
  const bytes = header();
  let clusterTime = -1;
  for (const e of events) {
    if (clusterTime < 0 || e.time - clusterTime >= 1000 || (e.track === 1 && e.key && e.time - clusterTime > 0)) {
      clusterTime = e.time;
      bytes.push(...id(0x1f43b675), ...UNKNOWN, ...el(0xe7, uint(clusterTime)));
    }
    const rel = e.time - clusterTime;
    const block = [0x80 | e.track, (rel >> 8) & 0xff, rel & 0xff, e.key ? 0x80 : 0, ...payload(e.track, e.time)];
    if (e.track === 2) bytes.push(...el(0xa3, block));
    else {
      // The reference first, so the payload stays the group's last bytes.
      const inner = e.key ? [] : el(0xfb, [0xff, 0xdf]);
      inner.push(...el(0xa1, [0x81, block[1], block[2], 0, ...payload(1, e.time)]));
      bytes.push(...el(0xa0, inner));
    }
  }
  return Uint8Array.from(bytes);
}

/** Splits at arbitrary byte positions, as the recorder's one-second pieces fall. */
export function pieces(bytes: Uint8Array, count: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  const step = Math.ceil(bytes.length / count);
  for (let i = 0; i < bytes.length; i += step) out.push(bytes.slice(i, i + step));
  return out;
}

