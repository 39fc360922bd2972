import { useRef, type CSSProperties, type ReactNode } from "react";
import { useKeyScope } from "../kit/key-scope";
import { ResizeHandle } from "../kit/resize-handle";
import { Glass } from "../kit/glass";
import { ViewCovered, ViewHidden } from "../kit/overlays/dialog-layer";
import { isFrame, isGroup, isObject, isOverlay, isTarget, isViewLink, type BlockNode, type FloatingBlock, type LayoutNode, type NodeCommon, type ViewLink } from "../layout-format/format";

export interface InRowSizing {
  width?: number;
  folded: boolean;
  least: number;
  greatest: number;
  label: string;
  onChange(width: number): void;
  onDone(width: number): void;
}

export interface RenderParts {
  hidden(id: string, declared: boolean | undefined): boolean;
  block(node: BlockNode | FloatingBlock, hidden: boolean): ReactNode;
  background(link: ViewLink, hidden: boolean): ReactNode;
  inRow?(node: BlockNode, last: boolean): InRowSizing | null;
  /** While a dialog covers the window: a tree block goes inert, or stays above the dialogs. */
  cover?(node: BlockNode): "inert" | "above" | null;
  /** Hides a floating block (a panel's Escape). */
  hide?(id: string): void;
}

function paddingOf(padding: NodeCommon["padding"]) {
  if (typeof padding === "number") return { top: padding, right: padding, bottom: padding, left: padding };
  return isObject(padding) ? padding : {};
}

const CSS_COLOUR = /^(#|rgb|hsl|oklch|oklab|lab|lch|color\(|var\()/i;

/** A colour as written when it is CSS colour syntax, else the theme colour of that name. */
export function colourOf(value: string): string {
  const text = value.trim();
  return CSS_COLOUR.test(text) ? text : `var(--color-${text})`;
}

/**
 * A node's flex inside a row or column. A size is the node's share; a node without one shares
 * what its sized siblings leave as a weight of 1 would, so a layout's one sizeless block fills its
 * row. A frame block keeps to its buttons, and a resizable block in a row to its content until it
 * is given a width.
 */
function flexOf(node: NodeCommon, parent: "row" | "column"): string {
  const size = node.size as { px?: number; weight?: number } | undefined;
  if (typeof size?.px === "number") return `0 1 ${size.px}px`;
  if (typeof size?.weight === "number") return `${size.weight} 1 0`;
  const block = node as Partial<BlockNode>;
  if (isFrame(block.content) || (parent === "row" && block.resizable === true)) return "0 1 auto";
  return "1 1 0";
}

/** The node's own styles: size along its parent, bounds, border and a colour background. */
export function nodeStyle(node: NodeCommon, parent: "row" | "column" | null): CSSProperties {
  const style: CSSProperties = {};
  if (parent) style.flex = flexOf(node, parent);
  const along = parent === "column" ? "Height" : "Width";
  if (typeof node.min === "number") style[`min${along}`] = node.min;
  if (typeof node.max === "number") style[`max${along}`] = node.max;
  if (isObject(node.border) && typeof node.border.color === "string") style.border = `${node.border.width}px solid ${colourOf(node.border.color)}`;
  if (typeof node.background === "string") style.background = colourOf(node.background);
  return style;
}

function Background({ node, hidden, parts, covered = false }: { node: NodeCommon; hidden: boolean; parts: RenderParts; covered?: boolean }) {
  if (!isViewLink(node.background)) return null;
  return (
    <div className="shell-background" inert>
      <ViewCovered.Provider value={covered}>{parts.background(node.background, hidden)}</ViewCovered.Provider>
    </div>
  );
}

/** Draws a layout node and its children; hidden nodes stay in the document so views keep their state. */
export function NodeView({ node, parts, parent = null, hiddenAbove = false, last = false }: { node: LayoutNode; parts: RenderParts; parent?: "row" | "column" | null; hiddenAbove?: boolean; last?: boolean }) {
  const hidden = hiddenAbove || parts.hidden(node.id, node.hidden);
  // Enter that nothing in the block took stays in the block.
  const scope = useRef<HTMLElement>(null);
  const onKeyDown = useKeyScope(scope, { bounds: true });
  const style = nodeStyle(node, parent);
  if (!parent) style.height = "100%";
  const padding = paddingOf(node.padding);
  if (isGroup(node)) {
    const children = Array.isArray(node.children) ? node.children : [];
    return (
      <div
        className={`shell-split shell-${node.type}`}
        data-node={node.id}
        hidden={hidden}
        style={{ ...style, display: hidden ? "none" : "flex", flexDirection: node.type === "row" ? "row" : "column", gap: node.gap, paddingTop: padding.top, paddingRight: padding.right, paddingBottom: padding.bottom, paddingLeft: padding.left }}
      >
        <Background node={node} hidden={hidden} parts={parts} />
        {children.map((child, index) => (
          <NodeView key={child.id ?? index} node={child} parts={parts} parent={node.type} hiddenAbove={hidden} last={index === children.length - 1} />
        ))}
      </div>
    );
  }
  const sizing = parent === "row" && node.resizable ? (parts.inRow?.(node, last) ?? null) : null;
  if (sizing?.folded) Object.assign(style, { flex: "0 0 auto", minWidth: 0, maxWidth: "none" });
  else if (sizing?.width !== undefined) style.flex = `0 0 ${sizing.width}px`;
  const cover = parts.cover?.(node) ?? null;
  // A block whose size the layout sets, not its content, keeps a change inside it to itself.
  const sized = !parent || !String(style.flex).endsWith("auto");
  const content = (
    <div className="shell-block-scroll" data-sized={sized ? "" : undefined} tabIndex={-1} style={{ paddingLeft: padding.left, paddingRight: padding.right }}>
      <ViewCovered.Provider value={cover === "inert"}>
        <ViewHidden.Provider value={hidden}>{parts.block(node, hidden)}</ViewHidden.Provider>
      </ViewCovered.Provider>
    </div>
  );
  const vertical = { paddingTop: padding.top, paddingBottom: padding.bottom };
  return (
    <section
      ref={scope}
      onKeyDown={onKeyDown}
      className={isTarget(node.content) ? "shell-block shell-block-target" : "shell-block"}
      data-block={node.id}
      data-glass={node.glass ? "" : undefined}
      data-folded={sizing?.folded ? "" : undefined}
      data-above-dialogs={cover === "above" ? "" : undefined}
      inert={cover === "inert"}
      hidden={hidden}
      style={{ ...style, ...(node.glass ? {} : vertical), position: "relative", display: hidden ? "none" : "flex", flexDirection: "column", minHeight: 0 }}
    >
      <Background node={node} hidden={hidden} parts={parts} covered={cover === "inert"} />
      {node.glass ? <Glass fills style={{ ...vertical, flex: 1, minHeight: 0, display: "flex", flexDirection: "column" }}>{content}</Glass> : content}
      {sizing && !sizing.folded ? (
        <ResizeHandle
          label={sizing.label}
          edge={last ? "left" : "right"}
          width={sizing.width}
          min={sizing.least}
          max={sizing.greatest}
          onResize={sizing.onChange}
          onResized={sizing.onDone}
          className="shell-block-handle"
        />
      ) : null}
    </section>
  );
}

export interface PanelSizing {
  width: number;
  least: number;
  greatest: number;
  label: string;
  onChange(width: number): void;
  onDone(width: number): void;
}

/** A floating block: a panel along an edge, a block placed with `at`, or an overlay. */
export function FloatingView({ block, parts, panel }: { block: FloatingBlock; parts: RenderParts; panel: PanelSizing | null }) {
  const hidden = isOverlay(block) ? false : parts.hidden(block.id, block.hidden);
  const scope = useRef<HTMLElement>(null);
  const onKeyDown = useKeyScope(scope, { bounds: true, close: block.panel && parts.hide ? () => parts.hide?.(block.id) : undefined });
  const style: CSSProperties = { ...nodeStyle(block, null), position: "absolute" };
  const at = block.at ?? {};
  if (block.panel) Object.assign(style, { top: at.top ?? 0, bottom: at.bottom ?? 0, [block.panel]: 0, width: panel?.width });
  else Object.assign(style, { top: at.top, right: at.right, bottom: at.bottom, left: at.left, width: block.width, height: block.height });
  const padding = paddingOf(block.padding);
  // With glass the padding belongs to the glass surface, so the frost reaches the block's edges.
  const padded = { paddingTop: padding.top, paddingRight: padding.right, paddingBottom: padding.bottom, paddingLeft: padding.left };
  if (!block.glass) Object.assign(style, padded);
  return (
    <section
      ref={scope}
      onKeyDown={onKeyDown}
      className={`shell-layer ${block.panel ? "shell-panel" : "shell-floating"}`}
      data-block={block.id}
      data-panel={block.panel}
      data-glass={block.glass ? "" : undefined}
      hidden={hidden}
      inert={hidden}
      tabIndex={-1}
      style={style}
    >
      <Background node={block} hidden={hidden} parts={parts} />
      <ViewHidden.Provider value={hidden}>{block.glass ? <Glass style={padded}>{parts.block(block, hidden)}</Glass> : parts.block(block, hidden)}</ViewHidden.Provider>
      {panel ? (
        <ResizeHandle
          label={panel.label}
          edge={block.panel === "right" ? "left" : "right"}
          width={panel.width}
          min={panel.least}
          max={panel.greatest}
          onResize={panel.onChange}
          onResized={panel.onDone}
          className="shell-panel-handle"
        />
      ) : null}
    </section>
  );
}
