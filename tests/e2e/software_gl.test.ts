// The GL the real host draws with on this machine, which has no hardware GL (Xvfb): the bundled rasteriser
// beside the executable when it works, the system's when the folder is missing or broken, and the host starts
// either way. Each case runs a copy of the test host in a folder of its own, with that folder's software-gl.
// Needs a built tree with the bundled rasteriser (scripts/install.sh fetches it): zentu-test-host,
// zentu-gl-probe, software-gl.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostExe, run, startDisplay, startHost, waitFor, type XDisplay } from "./support/host";

const bundled = hostExe("software-gl");
const libraries = "root/usr/lib/x86_64-linux-gnu";
const hasBundled = existsSync(join(bundled, libraries, "libGLX_mesa.so.0"));

let xvfb: XDisplay | undefined;
const places: string[] = [];

beforeAll(async () => {
  xvfb = await startDisplay();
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
  it("without a folder of its own: the system's, and nothing said", async () => {
    const { maps, said } = await startAndRead(await place(() => undefined));
    expect(onSystem(maps)).toBe(true);
    expect(said).toEqual([]);
  });

  it.skipIf(!hasBundled)("with the bundled folder: its libraries, in the host's own process, and a line that names it", async () => {
    const exe = await place((folder) => symlinkSync(bundled, folder));
    const { maps, said } = await startAndRead(exe);
    expect(maps).toMatch(/\/software-gl\/root\/usr\/lib\/x86_64-linux-gnu\/libgallium-[^\n]*\.so/);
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
        const gallium = (await run("sh", ["-c", `ls ${join(folder, libraries)}/libgallium-*.so`])).stdout.trim();
        const head = readFileSync(gallium).subarray(0, 65536);
        rmSync(gallium);
        writeFileSync(gallium, head);
      },
    ],
  ];
  it.skipIf(!hasBundled).each(broken)("with %s: the system's, and a line that says why", async (_what, make) => {
    const { maps, said } = await startAndRead(await place(make));
    expect(onSystem(maps)).toBe(true);
    expect(said).toHaveLength(1);
    expect(said[0]).toMatch(
      /^gl: no hardware GL on this machine; the window is drawn in software by the system's Mesa( [\d.]+)? \(llvmpipe[^)]*\)\): the bundled rasteriser in \/.*software-gl did not start \(.+\)$/,
    );
  });
});
