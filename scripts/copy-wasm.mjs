// Copies MediaPipe's vision runtime into app/models/wasm so the page serves it from its own origin.
import { copyFileSync, existsSync, mkdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const from = join(root, "node_modules", "@mediapipe", "tasks-vision", "wasm");
const to = join(root, "app", "models", "wasm");
const names = ["vision_wasm_internal", "vision_wasm_nosimd_internal", "vision_wasm_module_internal"];

if (!existsSync(from)) {
  console.error(`copy-wasm: ${from} is missing; run npm ci first`);
  process.exit(1);
}
mkdirSync(to, { recursive: true });
for (const name of names) {
  for (const ext of [".js", ".wasm"]) {
    const src = join(from, name + ext);
    const dst = join(to, name + ext);
    if (existsSync(dst) && statSync(dst).size === statSync(src).size && statSync(dst).mtimeMs >= statSync(src).mtimeMs) continue;
    copyFileSync(src, dst);
  }
}
