import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { kitClassesPlugin } from "./scripts/kit-classes.mjs";
import { firstEntryInline } from "./scripts/first-inline.mjs";
import { fileURLToPath } from "node:url";

// The shell serves dist/ under a policy without 'unsafe-inline' and without 'unsafe-eval': the one
// inline script is the first entry, whose hash the policy lists; nothing else is inlined (no data:
// fonts), no preload helper, one style sheet.
// The PDF chunk is its own entry so it exists before the file preview imports it. The document's
// module script (index) is small and imports the window (start) as one chunk, which needs no other
// script before it runs. What the first draw does not draw comes later, by dynamic imports: the
// host modules that views import (the whole kit, markdown; the icon set's drawings in a chunk of
// their own), asked for once the window is drawn with the start values and waited for by the
// first view, and the dialogs and the preview window, when first shown; chunks they share are
// split off as the bundler finds them. The window's own code therefore imports kit parts by their
// files, never from the kit's index (scripts/check-build.mjs checks both).
// The style sheet stays one. It is linked as "print", so the index script does not wait for it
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

// The module script and the style sheet go ahead of the first entry, so the shell is asked for them
// as soon as the document is read and they load while the first entry runs; a module script runs
// only once the document is parsed, so still after the first entry.
const loadsAheadOfTheFirstEntry = {
  name: "loads-ahead-of-the-first-entry",
  apply: "build" as const,
  transformIndexHtml: {
    order: "post" as const,
    handler: (html: string) => {
      const tags = [/\s*<script type="module"[^>]*><\/script>/, /\s*<link rel="stylesheet"[^>]*>/].map((re) => {
        const found = re.exec(html);
        if (!found) throw new Error(`index.html has no ${re.source}`);
        html = html.replace(found[0], "");
        return found[0].trim();
      });
      if (!html.includes("<script>")) throw new Error("index.html has no first entry to put the page's loads ahead of");
      return html.replace("<script>", () => `${tags.join("\n    ")}\n    <script>`);
    },
  },
};

export default defineConfig({
  plugins: [
    firstEntryInline({ entry: fileURLToPath(new URL("./src/window/first-entry.ts", import.meta.url)), root: fileURLToPath(new URL(".", import.meta.url)) }),
    react(),
    sheetOffTheScriptPath,
    loadsAheadOfTheFirstEntry,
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
