// The fake cameras the host benchmarks feed the engine: the test clip as it is (640x480), and the same clip
// as a 1280x720 camera, the size capture asks for and webcams give, made once with ffmpeg (the clip scaled to
// 720 lines, keeping its aspect ratio, and padded to 16:9) and kept in the system's temporary folder.
import { execFileSync } from "node:child_process";
import { existsSync, renameSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const clip = resolve(import.meta.dirname, "..", "tests", "data", "video", "gestures_sequence.mjpeg");

/** The clip at 1280x720; made on first use. */
export function hdCamera() {
  const out = join(tmpdir(), `zentu-bench-camera-720p-${statSync(clip).size}.mjpeg`);
  if (existsSync(out)) return out;
  const partial = `${out}.${process.pid}.partial`;
  execFileSync(
    "ffmpeg",
    ["-v", "error", "-y", "-i", clip, "-vf", "scale=-2:720,pad=1280:720:(ow-iw)/2:(oh-ih)/2", "-q:v", "4", "-f", "mjpeg", partial],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  renameSync(partial, out);
  return out;
}

/** The camera named by --camera=720p|480p (720p unless told), as a file for the engine's fake capture. */
export function cameraFile(name = "720p") {
  if (name === "480p") return clip;
  if (name === "720p") return hdCamera();
  throw new Error(`unknown camera ${name}: 720p or 480p`);
}

/** The engine switches that fake the camera (and microphone) with the given file. */
export const cameraFlags = (file) => ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${file}`];
