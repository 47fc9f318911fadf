// The page's one monotonic clock. The trigger engine and everything that compares times with it
// (cooldown displays, timer dials, head-movement time stamps) read this, so all times agree.
import type { Clock } from "./types";

export const monotonicNow: Clock = () => performance.now();
