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
