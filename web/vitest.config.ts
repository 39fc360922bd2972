import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { kitClassesPlugin } from "./scripts/kit-classes.mjs";

export default defineConfig({
  plugins: [react(), kitClassesPlugin()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/test/end-timers.ts"],
    // A loaded or two-core machine can be many times slower than a quiet one; a test waits for
    // states, so its budget only catches a hang.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
