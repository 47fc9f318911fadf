// CPU time of a program with every process it started (the engine's), from /proc.
import { readFileSync } from "node:fs";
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
