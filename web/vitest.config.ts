import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { kitClassesPlugin } from "./scripts/kit-classes.mjs";

export default defineConfig({
  plugins: [react(), kitClassesPlugin()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
