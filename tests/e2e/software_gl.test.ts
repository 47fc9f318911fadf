// The GL the real host draws with on this machine, which has no hardware GL (Xvfb): the bundled rasteriser
// beside the executable when it works, the system's when the folder is missing or broken, and the host starts
// either way. Each case runs a copy of the test host in a folder of its own, with that folder's software-gl.
// Needs a built tree: zentu-test-host, zentu-gl-probe (and software-gl when scripts/software-gl.sh fetched it).
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostExe, run, startDisplay, startHost, waitFor, type XDisplay } from "./support/host";

const libraries = "root/usr/lib/x86_64-linux-gnu";
const system = "/usr/lib/x86_64-linux-gnu";

/**
 * The build's bundled rasteriser when scripts/software-gl.sh fetched one; otherwise a stand-in of the same
 * layout holding a copy of the system's own Mesa, which takes the host down the same road.
 */
function bundledFolder(): string {
  const fetched = hostExe("software-gl");
  if (existsSync(join(fetched, libraries, "libGLX_mesa.so.0"))) return fetched;
  const standIn = mkdtempSync(join(tmpdir(), "zentu-gl-stand-in-"));
  places.push(standIn);
  mkdirSync(join(standIn, libraries, "dri"), { recursive: true });
  copyFileSync(join(system, "libGLX_mesa.so.0"), join(standIn, libraries, "libGLX_mesa.so.0"));
  copyFileSync(join(system, "dri", "swrast_dri.so"), join(standIn, libraries, "dri", "swrast_dri.so"));
  return standIn;
}

let xvfb: XDisplay | undefined;
const places: string[] = [];
let bundled = "";

beforeAll(async () => {
  xvfb = await startDisplay();
  bundled = bundledFolder();
});

afterAll(async () => {
  await xvfb?.stop();
  for (const p of places) rmSync(p, { recursive: true, force: true });
});

/** A copy of the test host and the probe in a folder of its own; `gl` makes its software-gl (or none). */
async function place(gl: (folder: string) => Promise<void> | void): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "zentu-gl-"));
  places.push(dir);
  for (const name of ["zentu-test-host", "zentu-gl-probe"]) copyFileSync(hostExe(name), join(dir, name));
  await gl(join(dir, "software-gl"));
  return join(dir, "zentu-test-host");
}

/** The GL libraries the host's own process has mapped, once it has loaded them, and what it said about GL. */
async function startAndRead(executable: string) {
  const host = await startHost({ display: xvfb!.display, executable, ready: '#root[data-ready="1"]', x11Window: false });
  try {
    const maps = await waitFor("the host to load GL", async () => {
      const text = readFileSync(`/proc/${host.child.pid}/maps`, "utf8");
      return /libGLX_mesa|libgallium|swrast_dri/.test(text) ? text : null;
    }, 60_000, 200, host.log);
    const said = host.stderr().split("\n").filter((l) => l.startsWith("gl: "));
    return { maps, said };
  } finally {
    await host.stop();
  }
}

const onSystem = (maps: string) => maps.includes(" /usr/lib/x86_64-linux-gnu/libGLX_mesa.so") && !maps.includes("/software-gl/");

describe("the rasteriser the host draws with, without hardware GL", () => {
  it("without a folder of its own: the system's, and a line that says so", async () => {
    const { maps, said } = await startAndRead(await place(() => undefined));
    expect(onSystem(maps)).toBe(true);
    // This machine has no GPU device; one that has is not probed without a folder and hears nothing.
    expect(said).toEqual(existsSync("/dev/dri") || existsSync("/dev/nvidiactl") ? [] : ["gl: no GPU device on this machine; the window is drawn in software by the system's Mesa"]);
  });

  it("with the bundled folder: its libraries, in the host's own process, and a line that names it", async () => {
    const exe = await place((folder) => symlinkSync(bundled, folder));
    const { maps, said } = await startAndRead(exe);
    expect(maps).toContain(`${bundled}/${libraries}/libGLX_mesa.so`);
    expect(maps).not.toContain(" /usr/lib/x86_64-linux-gnu/libGLX_mesa.so");
    expect(said).toHaveLength(1);
    expect(said[0]).toMatch(/^gl: no hardware GL on this machine; the window is drawn in software by Mesa \d+\.\d+\.\d+ \(llvmpipe[^)]*\)\) from \//);
    expect(said[0]).not.toContain("system's");
  });

  const broken: Array<[string, (folder: string) => Promise<void> | void]> = [
    ["an empty folder", (folder) => void mkdirSync(folder)],
    [
      "a library cut short",
      async (folder) => {
        // Links to the bundled files but one, which is the first part of itself.
        await run("cp", ["-as", bundled, folder]);
        const glx = join(folder, libraries, "libGLX_mesa.so.0");
        const head = readFileSync(glx).subarray(0, 65536);
        rmSync(glx);
        writeFileSync(glx, head);
      },
    ],
  ];
  it.each(broken)("with %s: the system's, and a line that says why", async (_what, make) => {
    const { maps, said } = await startAndRead(await place(make));
    expect(onSystem(maps)).toBe(true);
    expect(said).toHaveLength(1);
    expect(said[0]).toMatch(
      /^gl: no hardware GL on this machine; the window is drawn in software by the system's Mesa( [\d.]+)? \(llvmpipe[^)]*\)\): the bundled rasteriser in \/.*software-gl did not start \(.+\)$/,
    );
  });
});
