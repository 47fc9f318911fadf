// The host's page processes, found and killed as a crash would end them, and the page the host loads again.
import { readFileSync, readdirSync } from "node:fs";
import { chromium, type Browser, type Page } from "playwright-core";
import { expect } from "vitest";
import { waitFor, type RunningHost } from "./host";

/**
 * The host's page processes. Renderers are forked from the engine's zygote and keep its command line; they
 * are the engine's processes that run a compositor thread.
 */
export function renderers(root: number): number[] {
  const parent = new Map<number, number>();
  for (const name of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      parent.set(Number(name), Number(readFileSync(`/proc/${name}/stat`, "utf8").split(") ")[1].split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid: number) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...parent.keys()].filter((pid) => {
    if (!below(pid)) return false;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=")) return false;
      return readdirSync(`/proc/${pid}/task`).some((t) => readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim() === "Compositor");
    } catch {
      return false;
    }
  });
}

/** Kills the page's process as a crash would end it (the DevTools connection to the page is dropped first). */
export async function killPage(host: RunningHost): Promise<number> {
  await host.browser.close().catch(() => undefined);
  const pids = renderers(host.child.pid!);
  expect(pids.length).toBeGreaterThan(0);
  for (const pid of pids) process.kill(pid, "SIGKILL");
  return pids.length;
}

/**
 * A new DevTools connection to the page the host shows now, once its header is there. It connects only once
 * a new page process runs: attached to the dead page, the connection reports its crash.
 */
export async function pageAgain(host: RunningHost, old: Browser[]): Promise<Page> {
  await waitFor("a new page process", async () => renderers(host.child.pid!).length > 0, 60_000, 100);
  return waitFor("the page loaded again", async () => {
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${host.port}`, { noDefaults: true, timeout: 20_000 } as never);
    old.push(browser);
    const page = browser.contexts()[0]?.pages()[0];
    if (!page || !(await page.waitForSelector(".app > header", { timeout: 5000 }).catch(() => null))) {
      await browser.close().catch(() => undefined);
      return undefined;
    }
    return page;
  }, 90_000, 500, host.log);
}

