// What the host benchmarks share: a deck of a gesture key and a face key in a fresh home (so both trackers
// run), and the connection to the host's DevTools endpoint once it is up.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { sleep } from "./bare_view.mjs";

export function seedDeck(home) {
  const data = join(home, "data", "app.zentu.desktop");
  mkdirSync(join(data, "assets"), { recursive: true });
  const key = (n, trigger) => ({
    id: `00000000-0000-4000-8000-00000000000${n}`,
    name: `key ${n}`,
    enabled: true,
    trigger,
    actions: [{ type: "text", text: `key ${n}`, fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 800 }],
    cooldownMs: 1000,
    page: 0,
    slot: n,
  });
  const deck = [
    key(1, { kind: "gesture", gesture: "Thumb_Up", minScore: 0.6, holdFrames: 5 }),
    key(2, { kind: "face", expression: "smile", minScore: 0.5, holdFrames: 5 }),
  ];
  writeFileSync(join(data, "bindings.json"), JSON.stringify(deck, null, 2));
}

export async function connect(port) {
  for (let i = 0; i < 300; i++) {
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => undefined);
    if (browser) return browser;
    await sleep(200);
  }
  throw new Error("the DevTools endpoint never came up");
}
