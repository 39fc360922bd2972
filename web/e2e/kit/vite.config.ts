import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

export default defineConfig({
  plugins: [react()],
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/",
  build: {
    outDir: fileURLToPath(new URL("../.kit-dist", import.meta.url)),
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL("./index.html", import.meta.url)),
        collections: fileURLToPath(new URL("./collections.html", import.meta.url)),
        pieces: fileURLToPath(new URL("./pieces.html", import.meta.url)),
        chat: fileURLToPath(new URL("./chat.html", import.meta.url)),
        previews: fileURLToPath(new URL("./previews.html", import.meta.url)),
        charts: fileURLToPath(new URL("./charts.html", import.meta.url)),
        recorder: fileURLToPath(new URL("./recorder.html", import.meta.url)),
        stress: fileURLToPath(new URL("./stress.html", import.meta.url)),
        content: fileURLToPath(new URL("./content.html", import.meta.url)),
      },
    },
  },
});
