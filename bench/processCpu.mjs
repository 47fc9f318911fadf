// CPU time of a program with every process it started (the engine's), from /proc.
import { readdirSync, readFileSync } from "node:fs";
import { processTree } from "./bare_view.mjs";

const ticks = 100; // USER_HZ on Linux

/** CPU seconds used so far by a process and all its descendants that are still running. */
export function treeCpu(root) {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total += (Number(fields[11]) + Number(fields[12])) / ticks;
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

/** "load average 3.1" now, for the figures' context. */
export const loadNow = () => `load average ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]}`;

/** CPU seconds so far of every thread of a program's processes, keyed "process kind / thread name (tid)". */
export function threadCpu(root, kindOf) {
  const out = new Map();
  for (const pid of processTree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const kind = kindOf(pid, root);
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        out.set(`${kind} / ${name} (${tid})`, (Number(fields[11]) + Number(fields[12])) / ticks);
      } catch {
        // ended meanwhile
      }
    }
  }
  return out;
}

/** The threads that used most CPU between two `threadCpu` samples, as "name: share of a core" lines. */
export function busiestThreads(before, after, wallSeconds, count = 16) {
  return [...after]
    .map(([name, cpu]) => [name, cpu - (before.get(name) ?? 0)])
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, cpu]) => `  ${((100 * cpu) / wallSeconds).toFixed(0).padStart(4)} %  ${name}`);
}
