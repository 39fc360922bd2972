/** The layout format as the engine delivers it (resolved), and walks over it. */

export interface ViewLink {
  module: string;
  view: string;
  props?: Record<string, unknown>;
}
export interface LayoutLink {
  layout: string;
}
export type Link = ViewLink | LayoutLink;

export type Size = { px: number } | { weight: number };
export type Padding = number | { top?: number; right?: number; bottom?: number; left?: number };

export interface NodeCommon {
  id: string;
  size?: Size;
  min?: number;
  max?: number;
  hidden?: boolean;
  padding?: Padding;
  background?: string | ViewLink;
  border?: { width: number; color: string };
}

export type BlockContent = Link | { target: true; start?: Link } | { frame: "gear" };

export interface BlockNode extends NodeCommon {
  type: "block";
  content: BlockContent;
  ownDocument?: boolean;
  glass?: boolean;
  resizable?: boolean;
  folded?: boolean;
}

export interface GroupNode extends NodeCommon {
  type: "row" | "column";
  children: LayoutNode[];
  gap?: number;
}

export type LayoutNode = BlockNode | GroupNode;

export interface FloatingBlock extends NodeCommon {
  type?: "block";
  content: BlockContent;
  ownDocument?: boolean;
  glass?: boolean;
  at?: { top?: number; right?: number; bottom?: number; left?: number };
  width?: number;
  height?: number;
  panel?: "left" | "right";
  minimized?: ViewLink;
}

export interface Layout {
  theme?: string | { light: string; dark: string };
  keys?: Record<string, unknown>;
  starting?: ViewLink;
  root: LayoutNode;
  floating?: FloatingBlock[];
}

export interface LayoutsPayload {
  layouts: Record<string, Layout>;
  problems: Record<string, string>;
}

export const BUILT_IN_LAYOUT: Layout = { root: { id: "main", type: "block", content: { target: true } }, floating: [] };

/** The named layout, else `main`, else the built-in one target block. */
export function shownLayout(name: string | null, layouts: Record<string, Layout>): { name: string; layout: Layout } {
  const wanted = name ?? "main";
  if (isLayout(layouts[wanted])) return { name: wanted, layout: layouts[wanted] };
  if (isLayout(layouts.main)) return { name: "main", layout: layouts.main };
  return { name: "main", layout: BUILT_IN_LAYOUT };
}

function isLayout(value: unknown): value is Layout {
  return typeof value === "object" && value !== null && typeof (value as Layout).root === "object" && (value as Layout).root !== null;
}

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const NAME = /^[a-z][a-z0-9-]*$/;

export function isViewLink(value: unknown): value is ViewLink {
  if (!isObject(value)) return false;
  if (typeof value.module !== "string" || !NAME.test(value.module)) return false;
  if (typeof value.view !== "string" || !NAME.test(value.view)) return false;
  return value.props === undefined || isObject(value.props);
}

export function isLayoutLink(value: unknown): value is LayoutLink {
  return isObject(value) && typeof value.layout === "string" && value.layout.trim().length > 0;
}

export const isTarget = (content: unknown): content is { target: true; start?: Link } => isObject(content) && content.target === true;
export const isFrame = (content: unknown): content is { frame: "gear" } => isObject(content) && content.frame === "gear";
export const isGroup = (node: LayoutNode): node is GroupNode => node.type === "row" || node.type === "column";
export const isOverlay = (block: FloatingBlock): boolean => block.at === undefined && block.panel === undefined;

/** Depth first, a node before its children. */
export function treeNodes(root: LayoutNode | undefined): LayoutNode[] {
  const out: LayoutNode[] = [];
  const walk = (node: LayoutNode) => {
    if (!isObject(node)) return;
    out.push(node);
    if (isGroup(node) && Array.isArray(node.children)) node.children.forEach(walk);
  };
  if (root) walk(root);
  return out;
}

export type AnyBlock = BlockNode | FloatingBlock;

/** The tree's blocks in walk order, then the floating blocks. */
export function blocksOf(layout: Layout): AnyBlock[] {
  const tree = treeNodes(layout.root).filter((node): node is BlockNode => node.type === "block");
  return [...tree, ...(layout.floating ?? [])];
}

export function targetBlockOf(layout: Layout): AnyBlock | undefined {
  return blocksOf(layout).find((block) => isTarget(block.content));
}

export function blockShowing(layout: Layout, module: string, view: string): AnyBlock | undefined {
  return blocksOf(layout).find((block) => isViewLink(block.content) && block.content.module === module && block.content.view === view);
}

export function nodeById(layout: Layout, id: string): LayoutNode | FloatingBlock | undefined {
  return treeNodes(layout.root).find((node) => node.id === id) ?? (layout.floating ?? []).find((block) => block.id === id);
}

export function isFloating(layout: Layout, id: string): boolean {
  return (layout.floating ?? []).some((block) => block.id === id);
}

/**
 * Links found in a value: every view link anywhere; a layout link only directly under "link" or
 * "start" (or at the top when asked); the walk goes on into found links.
 */
export function linksIn(value: unknown, acceptLayoutAtTop = false): Link[] {
  const found: Link[] = [];
  const walk = (item: unknown, layoutHere: boolean) => {
    if (Array.isArray(item)) {
      for (const entry of item) walk(entry, false);
      return;
    }
    if (!isObject(item)) return;
    if (isViewLink(item)) found.push(item);
    else if (layoutHere && isLayoutLink(item)) found.push(item);
    for (const [key, member] of Object.entries(item)) walk(member, key === "link" || key === "start");
  };
  walk(value, acceptLayoutAtTop);
  return found;
}

/** Every module a layout uses: block contents (props and starts included), minimised, starting, backgrounds. */
export function modulesUsed(layout: Layout): Set<string> {
  const modules = new Set<string>();
  const add = (value: unknown, top: boolean) => {
    for (const link of linksIn(value, top)) if ("module" in link) modules.add(link.module);
  };
  for (const node of [...treeNodes(layout.root), ...(layout.floating ?? [])]) {
    if ("content" in node) add(node.content, true);
    if (isObject(node.background)) add(node.background, true);
    if ("minimized" in node && node.minimized) add(node.minimized, true);
  }
  if (layout.starting) add(layout.starting, true);
  return modules;
}

/** The identity text of a link. */
export function linkKey(link: Link): string {
  if ("layout" in link) return `layout:${link.layout}`;
  const base = `${link.module}/${link.view}`;
  return link.props === undefined ? base : `${base} ${JSON.stringify(link.props)}`;
}
