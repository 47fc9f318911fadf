// The last step of scripts/run.sh (scripts/launch.sh) starting the real host the way each kind of user does:
// a normal user, root under sudo, and plain root. The host must come up with its page in every case; the
// engine's sandbox is on unless the host runs as root, and only then does one line on standard error say so;
// on a display without a session bus, no bus daemon is left behind when the host has ended.
// When the tests run as root, a throw-away normal user is made for the user cases and removed afterwards.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostExe, removeHome, repoRoot, sleep, startDisplay, startHost, waitFor, type XDisplay } from "./support/host";

const asRoot = process.getuid?.() === 0;
const canMakeUsers = asRoot && existsSync("/usr/sbin/useradd") && existsSync("/usr/sbin/runuser");
const haveHost = existsSync(hostExe("zentu"));
const SandboxOff = /^zentu: running as root, so the web engine's sandbox is off/;

/** The process ids below `pid` (itself included), from /proc. */
function familyOf(pid: number): number[] {
  const parent = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const family = [pid];
  for (let i = 0; i < family.length; i++) for (const [child, p] of parent) if (p === family[i]) family.push(child);
  return family;
}

const read = (path: string) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
};
/** A process's arguments. The engine's processes write their own title over them when the environment names a
 *  session bus, as a desktop's does: all of them in one text, space-separated. */
const argsOf = (pid: number) => {
  const args = read(`/proc/${pid}/cmdline`).split("\0").filter((a) => a !== "");
  return args.length === 1 && args[0].includes(" --") ? args[0].split(" ") : args;
};
const uidOf = (pid: number) => Number(/^Uid:\s+(\d+)/m.exec(read(`/proc/${pid}/status`))?.[1] ?? -1);
/** Bus daemons (and their launchers) whose environment names one of `homes`: started on behalf of a host run
 *  there. Every home of this file counts: a later start on the same display would use a daemon an earlier left. */
const busProcessesOf = (homes: Set<string>) =>
  readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map((name) => ({ pid: Number(name), command: read(`/proc/${name}/cmdline`).split("\0")[0] }))
    .filter((p) => /(^|\/)dbus-(launch|daemon)$/.test(p.command))
    .filter((p) => read(`/proc/${p.pid}/environ`).split("\0").some((v) => v.startsWith("HOME=") && homes.has(v.slice(5))));
const homesUsed = new Set<string>();
const userNamespace = (pid: number) => readlinkSync(`/proc/${pid}/ns/user`);

describe.skipIf(!haveHost)("scripts/launch.sh starts the host", () => {
  let xvfb: XDisplay;
  // The script and a copy of the executable in a folder every user can read, wherever the checkout lives.
  const tree = mkdtempSync(join(tmpdir(), "zentu-launch-"));
  const script = join(tree, "scripts", "launch.sh");
  const exe = join(tree, "zentu");
  const user = `zentu-t${process.pid}`;
  let userHome = "";

  beforeAll(async () => {
    chmodSync(tree, 0o755);
    mkdirSync(join(tree, "scripts"), { mode: 0o755 });
    copyFileSync(join(repoRoot, "scripts", "launch.sh"), script);
    copyFileSync(hostExe("zentu"), exe);
    chmodSync(exe, 0o755);
    if (canMakeUsers) {
      userHome = join(tree, "home");
      execFileSync("useradd", ["--create-home", "--home-dir", userHome, "--shell", "/bin/bash", "--user-group", user]);
    }
    xvfb = await startDisplay();
  }, 60_000);

  afterAll(async () => {
    await xvfb?.stop();
    if (canMakeUsers) {
      const uid = Number(execFileSync("id", ["-u", user], { encoding: "utf8" }).trim());
      for (const name of readdirSync("/proc")) if (/^\d+$/.test(name) && uidOf(Number(name)) === uid) process.kill(Number(name), "SIGKILL");
      execFileSync("userdel", ["--force", "--remove", user], { stdio: "ignore" });
    }
    rmSync(tree, { recursive: true, force: true });
  });

  type Case = [string, { root: boolean; launcher: () => string[]; env: () => Record<string, string | undefined> }];
  const cases: Case[] = [
    [
      "as a normal user: as that user, with the sandbox",
      {
        root: false,
        launcher: () => (asRoot ? ["/usr/sbin/runuser", "-u", user, "--", "bash", script] : ["bash", script]),
        env: () => ({}),
      },
    ],
    [
      "as root under sudo: as the user behind sudo, in their home, with the sandbox",
      { root: false, launcher: () => ["bash", script], env: () => ({ SUDO_USER: user, HOME: "/root" }) },
    ],
    ["as plain root: as root, with the sandbox off and one line that says so", { root: true, launcher: () => ["bash", script], env: () => ({}) }],
  ];

  it.for(cases)("%s", { timeout: 180_000 }, async ([, c], ctx) => {
    const needsUser = asRoot && !c.root;
    // Root's cases need root; a user's case run by root needs a user made for it.
    if ((needsUser && !canMakeUsers) || (c.env().SUDO_USER && !asRoot) || (c.root && !asRoot)) ctx.skip();
    // A user's session: no sandbox switch from the test set-up (the script decides), no folders of the tests.
    const host = await startHost({
      display: xvfb.display,
      executable: exe,
      launcher: c.launcher(),
      userEnvironment: true,
      env: { QTWEBENGINE_DISABLE_SANDBOX: undefined, ...c.env() },
      readyTimeoutMs: 90_000,
    });
    homesUsed.add(needsUser ? userHome : host.home);
    try {
      const running = await waitFor("the host process", async () => familyOf(host.child.pid!).find((p) => read(`/proc/${p}/cmdline`).split("\0")[0] === exe));
      // The page's processes are forks of the engine's zygote, whose command line they keep.
      const engine = await waitFor("the engine's zygote", async () => {
        const found = familyOf(running)
          .map((p) => ({ pid: p, cmdline: argsOf(p) }))
          .filter((p) => p.cmdline.some((arg) => arg.startsWith("--type=")));
        return found.some((p) => p.cmdline.includes("--type=zygote") && !p.cmdline.includes("--no-zygote-sandbox")) ? found : null;
      });
      const expectedUid = needsUser ? Number(execFileSync("id", ["-u", user], { encoding: "utf8" })) : process.getuid!();
      expect(uidOf(running)).toBe(expectedUid);
      const environ = read(`/proc/${running}/environ`).split("\0");
      if (needsUser) {
        expect(environ).toContain(`HOME=${userHome}`);
        expect(existsSync(join(userHome, ".local", "share"))).toBe(true);
      }
      // The sandbox puts the page's zygote in a user namespace of its own; without it, it shares the host's,
      // and every engine process is told --no-sandbox.
      const zygote = engine.find((p) => p.cmdline.includes("--type=zygote") && !p.cmdline.includes("--no-zygote-sandbox"))!;
      const told = engine.filter((p) => p.cmdline.includes("--no-sandbox")).length;
      if (c.root) {
        expect(userNamespace(zygote.pid)).toBe(userNamespace(running));
        expect(told).toBe(engine.length);
      } else {
        expect(userNamespace(zygote.pid)).not.toBe(userNamespace(running));
        expect(told).toBe(0);
      }
      const said = host.stderr().split("\n").filter((line) => line.startsWith("zentu: "));
      expect(said.length).toBe(c.root ? 1 : 0);
      if (c.root) expect(said[0]).toMatch(SandboxOff);
      expect(await host.page.locator(".app > header").count()).toBe(1);
      // Ended as a session ends it: SIGTERM to the host itself (runuser between would pass it on as its own).
      await host.browser.close();
      process.kill(running, "SIGTERM");
      expect(await Promise.race([host.ended, sleep(30_000).then(() => "still running")])).toEqual({ code: 0, signal: null });
      // On a display without a session bus, nothing the host caused to start outlives it.
      expect(busProcessesOf(homesUsed)).toEqual([]);
    } finally {
      if (host.child.exitCode === null) host.child.kill("SIGKILL");
      await removeHome(host.home);
    }
  });
});
