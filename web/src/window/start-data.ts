import type { ModuleState } from "../host";
import { startingFits, type StartingView } from "./state";
import { isViewLink, modulesUsed, treeNodes, type Layout } from "../layout-format/format";

const loading = (module: ModuleState | undefined) => !!module && module.build === null && (module.issues ?? []).length === 0;

/** No module that the layout uses is still loading (and, unless told otherwise, at least one is known). */
export function layoutLoaded(layout: Layout, modules: readonly ModuleState[], noneKnownIsLoaded = false): boolean {
  if (modules.length === 0) return noneKnownIsLoaded;
  const byId = new Map(modules.map((module) => [module.id, module]));
  return ![...modulesUsed(layout)].some((id) => loading(byId.get(id)));
}

/** The layout's starting view as kept for the next start, or null when it has no build or is too long. */
export function startingRecord(layout: Layout, modules: readonly ModuleState[]): StartingView | null {
  const link = layout.starting;
  if (!link) return null;
  const build = modules.find((module) => module.id === link.module)?.build?.views?.[link.view];
  if (!build?.hash || typeof build.code !== "string") return null;
  const record: StartingView = { module: link.module, view: link.view, hash: build.hash, code: build.code, css: build.css ?? null };
  return startingFits(record) ? record : null;
}

/**
 * The views of the modules that the layout's modules use, and the modules those use in turn (not the
 * layout's own): views that the layout's views may show inside themselves. Their code is asked for
 * with the layout's own, rather than once the view around them has drawn.
 */
export function usedViews(layout: Layout, modules: readonly ModuleState[]): Array<{ module: string; view: string; hash: string; code: string }> {
  const byId = new Map(modules.filter((module) => !module.off).map((module) => [module.id, module]));
  const own = modulesUsed(layout);
  const seen = new Set(own);
  const todo = [...own];
  const out: Array<{ module: string; view: string; hash: string; code: string }> = [];
  while (todo.length > 0) {
    const build = byId.get(todo.pop() as string)?.build;
    for (const used of build?.uses ?? []) {
      if (seen.has(used)) continue;
      seen.add(used);
      todo.push(used);
      for (const [view, entry] of Object.entries(byId.get(used)?.build?.views ?? {}))
        if (typeof entry.code === "string" && entry.hash) out.push({ module: used, view, hash: entry.hash, code: entry.code });
    }
  }
  return out;
}

export const SIDEBAR_KEYS = ["sidebar.width", "sidebar.collapsed"] as const;

export interface SidebarMove {
  layout: string;
  block: string;
  width: number;
  min: number;
  max: number;
  folded: boolean;
}

/** The "layouts.resizable" calls that move the old sidebar settings into every layout's sidebar block. */
export function sidebarMoves(layouts: Record<string, Layout>, stored: (key: string) => unknown): SidebarMove[] {
  const width = stored("sidebar.width");
  const folded = stored("sidebar.collapsed") === true;
  const moves: SidebarMove[] = [];
  for (const [name, layout] of Object.entries(layouts)) {
    for (const node of treeNodes(layout.root)) {
      if (node.type !== "row" || !Array.isArray(node.children)) continue;
      for (const child of node.children) {
        if (child.type !== "block" || "resizable" in child) continue;
        if (!isViewLink(child.content) || child.content.module !== "sidebar" || child.content.view !== "sidebar") continue;
        moves.push({ layout: name, block: child.id, width: typeof width === "number" ? width : 220, min: 160, max: 360, folded });
      }
    }
  }
  return moves;
}
