import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { kitClassesPlugin } from "./scripts/kit-classes.mjs";

// The shell serves dist/ under a policy without inline scripts or styles and without
// 'unsafe-eval': nothing is inlined (no data: fonts), no preload helper, one style sheet.
// The PDF chunk is its own entry so it exists before the file preview imports it.
export default defineConfig({
  plugins: [react(), kitClassesPlugin()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      preserveEntrySignatures: "exports-only",
      input: { index: "index.html", pdfPages: "src/kit/preview/pdfPages.ts" },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
});
