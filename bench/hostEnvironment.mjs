// The environment benchmarks and scripts start the host (or a bare engine window) in: a home folder of its own
// with the XDG folders below it, the DevTools endpoint on the given port, and only the engine switches given.
import { join } from "node:path";

export function hostEnvironment({ display, home, port, flags = [] }) {
  return {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: home,
    QT_QPA_PLATFORM: "xcb",
    // The benchmarks run as root, where the engine cannot start sandboxed.
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ...(flags.length ? { QTWEBENGINE_CHROMIUM_FLAGS: flags.join(" ") } : {}),
  };
}

/** "NAME=VALUE,NAME=VALUE" as given to a benchmark's --host-env, as an environment to add. */
export function parseHostEnv(text = "") {
  return Object.fromEntries(
    text
      .split(",")
      .filter(Boolean)
      .map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]),
  );
}
