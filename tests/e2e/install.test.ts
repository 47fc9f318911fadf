// `cmake --install` puts the executable, the desktop entry and the icons where a desktop menu finds them.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

const repoRoot = resolve(import.meta.dirname, "..", "..");
const build = resolve(repoRoot, process.env.ZENTU_BUILD_DIR ?? "build");
const prefix = mkdtempSync(join(tmpdir(), "zentu-install-"));

describe.skipIf(!existsSync(join(build, "zentu")))("installation", () => {
  afterAll(() => rmSync(prefix, { recursive: true, force: true }));

  it("installs the program, its desktop entry and its icons", () => {
    execFileSync("cmake", ["--install", build, "--prefix", prefix], { stdio: "pipe" });
    const exe = join(prefix, "bin", "zentu");
    expect(statSync(exe).mode & 0o111).not.toBe(0);
    const entry = readFileSync(join(prefix, "share", "applications", "app.zentu.desktop.desktop"), "utf8");
    const fields = Object.fromEntries(
      entry
        .split("\n")
        .filter((l) => l.includes("="))
        .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
    );
    expect(fields).toMatchObject({ Type: "Application", Name: "Zentu", Exec: "zentu", Icon: "app.zentu.desktop" });
    for (const size of ["32x32", "128x128", "256x256"]) {
      const icon = join(prefix, "share", "icons", "hicolor", size, "apps", "app.zentu.desktop.png");
      expect(readFileSync(icon).subarray(1, 4).toString()).toBe("PNG");
    }
  });
});
