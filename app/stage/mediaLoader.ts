// Turns an overlay's media address into something the compositor can paint. Pictures and animated pictures
// are loaded once per address (failures included) and shared; clips get a fresh element for every showing.
import { AnimatedImage } from "./animatedImage";

export type MediaHandle =
  | { kind: "image"; el: HTMLImageElement }
  | { kind: "video"; el: HTMLVideoElement }
  | { kind: "gif"; player: AnimatedImage };

/** Loads of pictures and animated pictures by address exactly as given; never emptied. */
export const mediaCache = new Map<string, Promise<MediaHandle>>();

const ClipExtensions = new Set(["webm", "mp4", "mov"]);

/** Text after the last "." of the whole address, lower-cased (the whole address when it has no dot). */
export function mediaExtension(url: string): string {
  return url.slice(url.lastIndexOf(".") + 1).toLowerCase();
}

export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("failed to load image: " + url));
    img.src = url;
  });
}

function cached(url: string, load: () => Promise<MediaHandle>): Promise<MediaHandle> {
  let entry = mediaCache.get(url);
  if (!entry) {
    entry = load();
    // The stored load is awaited by whoever asks; this only keeps an unobserved failure from being reported
    // as unhandled.
    entry.catch(() => undefined);
    mediaCache.set(url, entry);
  }
  return entry;
}

async function loadClip(url: string): Promise<MediaHandle> {
  const el = document.createElement("video");
  el.muted = true;
  el.loop = true;
  el.playsInline = true;
  el.preload = "auto";
  el.src = url;
  try {
    await el.play();
  } catch {
    // A refused or failed play still gives a clip; without a frame size it simply paints nothing.
  }
  return { kind: "video", el };
}

export function MediaLoader(url: string): Promise<MediaHandle> {
  const ext = mediaExtension(url);
  if (ClipExtensions.has(ext)) return loadClip(url);
  if (ext === "gif" || ext === "webp") {
    const type = ext === "gif" ? "image/gif" : "image/webp";
    return cached(url, async () => {
      const player = await AnimatedImage.load(url, type);
      if (player) return { kind: "gif", player };
      return { kind: "image", el: await loadImage(url) };
    });
  }
  return cached(url, async () => ({ kind: "image", el: await loadImage(url) }));
}
