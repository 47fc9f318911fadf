import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Unit tests of the page: fast, in jsdom, no browser.
export default defineConfig({
  plugins: [react()],
  test: {
    include: ["app/**/*.test.ts", "app/**/*.test.tsx"],
    environment: "jsdom",
    restoreMocks: true,
    setupFiles: ["app/testSetup.ts"],
  },
});
