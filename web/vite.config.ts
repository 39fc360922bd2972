import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { kitClassesPlugin } from "./scripts/kit-classes.mjs";
import { firstEntryInline } from "./scripts/first-inline.mjs";
import { fileURLToPath } from "node:url";

// The shell serves dist/ under a policy without 'unsafe-inline' and without 'unsafe-eval': the one
// inline script is the first entry, whose hash the policy lists; nothing else is inlined (no data:
// fonts), no preload helper, one style sheet.
// The PDF chunk is its own entry so it exists before the file preview imports it. The document's
// module script (index) is small and imports the rest of the page (start) as one chunk; the style
// sheet stays one. The style sheet is linked as "print", so the index script does not wait for it
// (a script waits for the style sheets before it); the index script turns it on for the screen and
// the page is drawn once it has loaded (src/main.tsx).
const sheetOffTheScriptPath = {
  name: "sheet-off-the-script-path",
  apply: "build" as const,
  transformIndexHtml: {
    order: "post" as const,
    handler: (html: string) => html.replace('<link rel="stylesheet"', '<link rel="stylesheet" media="print"'),
  },
};

export default defineConfig({
  plugins: [
    firstEntryInline({ entry: fileURLToPath(new URL("./src/window/first-entry.ts", import.meta.url)), root: fileURLToPath(new URL(".", import.meta.url)) }),
    react(),
    sheetOffTheScriptPath,
    kitClassesPlugin(),
  ],
  // React's production build never calls <Profiler onRender>: the recorder needs the profiling build.
  resolve: { alias: [{ find: /^react-dom\/client$/, replacement: "react-dom/profiling" }] },
  // JSON modules (the word tables) as JSON text: JSON.parse reads it faster than a script parses
  // the same object literal.
  json: { stringify: true },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      preserveEntrySignatures: "exports-only",
      input: { index: "index.html", pdfPages: "src/kit/preview/pdfPages.ts" },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // One style sheet for the whole page, named after the document's entry.
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]"),
      },
    },
  },
  server: { port: 1420, strictPort: true },
});
