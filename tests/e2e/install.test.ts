// `cmake --install` puts the executable, the desktop entry and the icons where a desktop menu finds them, and
// the bundled software rasteriser beside the executable.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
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

  // The host finds the bundled rasteriser and its probe beside itself, installed as in the build folder.
  it.skipIf(!existsSync(join(build, "software-gl")))("puts the bundled software rasteriser and its probe beside the executable", () => {
    execFileSync("cmake", ["--install", build, "--prefix", prefix], { stdio: "pipe" });
    const bin = join(prefix, "bin");
    expect(statSync(join(bin, "zentu-gl-probe")).mode & 0o111).not.toBe(0);
    expect(readFileSync(join(bin, "software-gl", "packages"), "utf8")).toMatch(/^libgl1-mesa-dri=\d+\.\d+\.\d+/m);
    const libraries = join(bin, "software-gl", "root", "usr", "lib", "x86_64-linux-gnu");
    for (const name of ["libGLX_mesa.so.0", "libEGL_mesa.so.0", "libdrm.so.2"]) expect(statSync(join(libraries, name)).isFile()).toBe(true);
    expect(readdirSync(libraries).some((f) => /^libgallium-.*\.so$/.test(f))).toBe(true);
  });
});
