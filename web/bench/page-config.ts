import { defineConfig, type UserConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

/**
 * A benchmark's page, built from its folder (`folder`: the config's own `import.meta.url`) into
 * that folder's `.dist`; `extra` adds plugins, overrides build options or adds any other option.
 */
export function benchPage(folder: string, { plugins = [], build = {}, ...rest }: UserConfig = {}) {
  return defineConfig({
    plugins: [react(), ...plugins],
    root: fileURLToPath(new URL(".", folder)),
    base: "/",
    logLevel: "warn",
    ...rest,
    build: {
      outDir: fileURLToPath(new URL("./.dist", folder)),
      emptyOutDir: true,
      target: "es2022",
      assetsInlineLimit: 0,
      modulePreload: false,
      chunkSizeWarningLimit: 4000,
      ...build,
    },
  });
}
