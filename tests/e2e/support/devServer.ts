// A Vite dev server over app/, so a browser test can import any page module by its path
// (for example `await import("/stage/compositor.ts")` inside page.evaluate).
import { createServer, type ViteDevServer } from "vite";
import { repoRoot } from "./browser";
import { resolve } from "node:path";

export interface DevServer {
  url: string;
  close(): Promise<void>;
}

export interface DevServerOptions {
  /** Forward the page's storage paths (/api, /media) to this origin, e.g. the companion double. */
  storageOrigin?: string;
}

export async function startDevServer(options: DevServerOptions = {}): Promise<DevServer> {
  const proxy = options.storageOrigin
    ? { "/api": { target: options.storageOrigin }, "/media": { target: options.storageOrigin } }
    : undefined;
  const server: ViteDevServer = await createServer({
    configFile: resolve(repoRoot, "vite.config.ts"),
    server: { port: 0, strictPort: false, host: "127.0.0.1", hmr: false, proxy },
    logLevel: "error",
    clearScreen: false,
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === "string") throw new Error("dev server has no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => server.close(),
  };
}
