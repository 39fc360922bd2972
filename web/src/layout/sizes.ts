import { blocksOf, isLayoutLink, isObject, isViewLink, treeNodes, type BlockNode, type FloatingBlock, type Layout, type ViewLink } from "../layout-format/format";

/** Room kept for the rest of the window when a block or panel is dragged wide. */
export const RESERVED_WIDTH = 320;
export const PANEL_LEAST = 280;
export const IN_ROW_LEAST = 160;
export const IN_ROW_GREATEST = 480;

export const usableWidth = (windowWidth: number) => windowWidth - RESERVED_WIDTH;

export interface Bounds {
  least: number;
  greatest: number;
}

export const clamp = (value: number, bounds: Bounds) => Math.min(bounds.greatest, Math.max(bounds.least, value));

export function panelBounds(block: FloatingBlock, usable: number): Bounds {
  const least = block.min ?? PANEL_LEAST;
  return { least, greatest: Math.max(least, block.max ?? usable) };
}

export function panelWidth(block: FloatingBlock, local: number | undefined, usable: number): number {
  return clamp(local ?? block.width ?? panelBounds(block, usable).least, panelBounds(block, usable));
}

export function inRowBounds(block: BlockNode, usable: number): Bounds {
  const least = block.min ?? IN_ROW_LEAST;
  return { least, greatest: Math.max(least, Math.min(block.max ?? IN_ROW_GREATEST, usable)) };
}

/** A resizable block's width: the person's, else its `size.px`, clamped; none without either. */
export function inRowWidth(block: BlockNode, local: number | undefined, usable: number): number | undefined {
  const px = isObject(block.size) && typeof (block.size as { px?: unknown }).px === "number" ? (block.size as { px: number }).px : undefined;
  const wanted = local ?? px;
  return wanted === undefined ? undefined : clamp(wanted, inRowBounds(block, usable));
}

export function isFolded(block: BlockNode, local: boolean | undefined): boolean {
  return local ?? block.folded === true;
}

/**
 * The resizable block a fold names: the first whose content shows the link's view (or whose id is
 * given), through the shown layout and into the layouts its blocks show, each layout once.
 */
export function foldTarget(
  layoutName: string,
  layouts: Record<string, Layout>,
  shown: Layout,
  link: { module?: string; view?: string; id?: string },
): { layout: string; block: BlockNode } | null {
  const seen = new Set<string>();
  const walk = (name: string, layout: Layout): { layout: string; block: BlockNode } | null => {
    if (seen.has(name)) return null;
    seen.add(name);
    for (const node of treeNodes(layout.root)) {
      if (node.type !== "block") continue;
      const content = node.content;
      const matches = link.id !== undefined ? node.id === link.id : isViewLink(content) && content.module === link.module && content.view === link.view;
      if (node.resizable && matches) return { layout: name, block: node };
      if (isLayoutLink(content) && layouts[content.layout]) {
        const inner = walk(content.layout, layouts[content.layout]);
        if (inner) return inner;
      }
    }
    return null;
  };
  return walk(layoutName, shown);
}

/** The resizable block of a row showing a view (for the block lookup of `block.fold`). */
export function resizableShowing(layout: Layout, link: ViewLink): boolean {
  return blocksOf(layout).some((block) => (block as BlockNode).resizable === true && isViewLink(block.content) && block.content.module === link.module && block.content.view === link.view);
}
