import { cpSync, existsSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const appDir = resolve(import.meta.dirname, "app");

// The vision models and runtime live beside the page's code, not in public/, so they are copied in at the end.
function copyModels(): Plugin {
  return {
    name: "zentu-copy-models",
    apply: "build",
    closeBundle() {
      const models = resolve(appDir, "models");
      const out = resolve(appDir, "dist", "models");
      cpSync(models, out, {
        recursive: true,
        filter: (src) => !src.endsWith(".md") && existsSync(src),
      });
    },
  };
}

export default defineConfig({
  root: appDir,
  base: "/",
  publicDir: resolve(appDir, "public"),
  plugins: [react(), copyModels()],
  build: {
    outDir: resolve(appDir, "dist"),
    emptyOutDir: true,
    target: "chrome102",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { input: resolve(appDir, "index.html") },
  },
  // Each vision task runs in a module worker of its own, bundled whole (no shared chunks), for the same engine.
  worker: { format: "es" },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
});
