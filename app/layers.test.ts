// Imports run one way: each file of the page belongs to a layer, and a layer imports only the layers
// below it. The walk reads every source file of app/ (tests aside: they may reach across to check fits).
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

type Layer = "engine" | "platform" | "storage" | "output" | "sensing" | "stage" | "link" | "live" | "ui" | "page";

/** Where each file belongs: the first entry whose path is the file's or a folder holding it. */
const Places: readonly (readonly [string, Layer])[] = [
  ["app/platform/", "platform"],
  ["app/output/", "output"],
  ["app/engine/", "engine"],
  ["app/storage/", "storage"],
  ["app/sensing/", "sensing"],
  ["app/stage/", "stage"],
  ["app/link/", "link"],
  ["app/live/", "live"],
  ["app/ui/", "ui"],
  ["app/main.tsx", "page"],
  ["app/testSetup.ts", "page"],
];

const below = ["engine", "platform", "storage"] as const;

/** What each layer may import besides itself. */
const MayImport: Readonly<Record<Layer, readonly Layer[]>> = {
  engine: [],
  platform: [],
  storage: ["engine", "platform"],
  output: below,
  sensing: below,
  // The compositor holds the stage recording.
  stage: [...below, "output"],
  link: below,
  live: [...below, "output", "sensing", "stage", "link"],
  // The screens draw the core's state: they see the core (and what it hands them) and the engine's records.
  ui: ["engine", "live"],
  page: ["ui", "live", "engine", "platform", "storage"],
};

const root = resolve(__dirname, "..");

function layerOf(path: string): Layer | undefined {
  return Places.find(([place]) => (place.endsWith("/") ? path.startsWith(place) : path === place))?.[1];
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(join(root, dir), { withFileTypes: true })) {
    const path = `${dir}/${entry.name}`;
    if (entry.isDirectory()) {
      if (entry.name !== "models" && entry.name !== "public") out.push(...sourceFiles(path));
    } else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !/\.harness\./.test(entry.name)) {
      out.push(path);
    }
  }
  return out;
}

/** Relative specifiers of static imports, re-exports, bare imports and dynamic imports. */
function importsOf(text: string): string[] {
  const found: string[] = [];
  const patterns = [/\bfrom\s+["'](\.[^"']*)["']/g, /\bimport\s+["'](\.[^"']*)["']/g, /\bimport\(\s*["'](\.[^"']*)["']\s*\)/g];
  for (const pattern of patterns) for (const match of text.matchAll(pattern)) found.push(match[1]);
  return found;
}

function resolveImport(from: string, specifier: string): string {
  const target = relative(root, resolve(root, dirname(from), specifier)).split("\\").join("/");
  if (/\.(css|tsx?|svg|json)$/.test(target)) return target;
  for (const ext of [".ts", ".tsx"]) {
    try {
      readFileSync(join(root, target + ext));
      return target + ext;
    } catch {
      // try the next ending
    }
  }
  return target;
}

describe("import directions", () => {
  const files = sourceFiles("app");

  it("places every source file of the page in a layer", () => {
    expect(files.length).toBeGreaterThan(50);
    expect(files.filter((f) => layerOf(f) === undefined)).toEqual([]);
  });

  it("finds every kind of relative import", () => {
    const text = `import a from "./a";\nimport type { B } from "../b";\nexport { c } from "./c";\nimport "./d.css";\nconst e = import("./e");`;
    expect(importsOf(text).sort()).toEqual(["../b", "./a", "./c", "./d.css", "./e"]);
  });

  it("no file imports a layer above its own", () => {
    const backwards: string[] = [];
    for (const file of files) {
      const own = layerOf(file)!;
      for (const specifier of importsOf(readFileSync(join(root, file), "utf8"))) {
        const target = resolveImport(file, specifier);
        if (!target.startsWith("app/") || /\.(css|svg|json)$/.test(target)) continue;
        const theirs = layerOf(target);
        if (theirs === own) continue;
        if (theirs === undefined || !MayImport[own].includes(theirs)) backwards.push(`${file} (${own}) -> ${target} (${theirs})`);
      }
    }
    expect(backwards).toEqual([]);
  });
});
