import type { Plugin } from "vite";
export function firstEntryInline(options: { entry: string; root: string }): Plugin;
