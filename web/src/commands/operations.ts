import {
  blocksOf,
  blockShowing,
  isFloating,
  isFrame,
  isLayoutLink,
  isObject,
  isOverlay,
  isTarget,
  isViewLink,
  linkKey,
  nodeById,
  targetBlockOf,
  type AnyBlock,
  type FloatingBlock,
  type Layout,
  type Link,
  type ViewLink,
} from "../layout-format/format";

type Say = (key: string, params?: Record<string, unknown>) => string;

/** The parts of the window state that links and blocks change. */
export interface LinkState {
  openLinks: Record<string, unknown>;
  lastLinks: Record<string, unknown>;
  hiddenBlocks: Record<string, boolean>;
}

export type Operation =
  | { problem: string }
  | {
      change?: (state: LinkState) => Partial<LinkState>;
      focus?: string;
      switching?: { block: string; to: Link };
      back?: { block: string; link: Link | null };
    };

/** What the operations read: the shown layout, all layouts, the state and the back map. */
export interface LinkWorld {
  layout: Layout;
  layouts: Record<string, Layout>;
  state: LinkState;
  back: Record<string, Link | null | undefined>;
  /** The link names a layout or an enabled module, or the builder is making it. */
  canStillOpen(link: Link): boolean;
  /** The check before opening: off, loading, or the link check's sentence. */
  checkBeforeOpen(link: Link): string | undefined;
  say: Say;
}

const asLink = (value: unknown): Link | undefined => (isViewLink(value) || isLayoutLink(value) ? value : undefined);

/** The link a target block shows now: its open link while that can still open, else its start. */
export function currentLink(world: LinkWorld, block: AnyBlock): Link | undefined {
  const open = asLink(world.state.openLinks[block.id]);
  if (open && world.canStillOpen(open)) return open;
  return isTarget(block.content) ? asLink(block.content.start) : undefined;
}

function resolveTarget(world: LinkWorld, block?: string): { block: AnyBlock } | { problem: string } {
  if (block !== undefined) {
    const named = blocksOf(world.layout).find((candidate) => candidate.id === block);
    if (!named || !isTarget(named.content)) return { problem: world.say("shell.notATarget", { block }) };
    return { block: named };
  }
  const target = targetBlockOf(world.layout);
  return target ? { block: target } : { problem: world.say("shell.noTarget") };
}

/** The block a block command names: {id} or {module, view}. */
export function lookUpBlock(world: LinkWorld, target: { id?: string; module?: string; view?: string }, viewTitle?: string): { id: string } | { problem: string } {
  if (typeof target.id === "string") {
    return nodeById(world.layout, target.id) ? { id: target.id } : { problem: world.say("shell.noBlock", { block: target.id }) };
  }
  const found = blockShowing(world.layout, String(target.module), String(target.view));
  return found ? { id: found.id } : { problem: world.say("shell.noBlockShowing", { view: viewTitle ?? target.view }) };
}

function openIn(world: LinkWorld, block: AnyBlock, link: Link): Operation {
  const before = currentLink(world, block);
  const id = block.id;
  const change = (state: LinkState): Partial<LinkState> => {
    const next: Partial<LinkState> = { openLinks: { ...state.openLinks, [id]: link } };
    if (isViewLink(link)) {
      const last = isObject(state.lastLinks[id]) ? (state.lastLinks[id] as Record<string, unknown>) : {};
      next.lastLinks = { ...state.lastLinks, [id]: { ...last, [`${link.module}/${link.view}`]: link } };
    }
    return next;
  };
  if (before && linkKey(before) !== linkKey(link)) return { change, focus: id, switching: { block: id, to: link }, back: { block: id, link: before } };
  return { change, focus: id };
}

function checkedOpen(world: LinkWorld, block: AnyBlock, link: Link): Operation {
  const problem = world.checkBeforeOpen(link);
  return problem !== undefined ? { problem } : openIn(world, block, link);
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Whether a candidate link shows the wanted view: same view, each wanted prop equal or absent there. */
function shows(world: LinkWorld, candidate: unknown, wanted: ViewLink, seen: Set<string>): boolean {
  if (isViewLink(candidate)) {
    if (candidate.module === wanted.module && candidate.view === wanted.view) {
      const props = candidate.props ?? {};
      if (Object.entries(wanted.props ?? {}).every(([key, value]) => !(key in props) || sameJson(props[key], value))) return true;
    }
    return Object.values(candidate.props ?? {}).some((value) => isObject(value) && shows(world, value.link ?? value, wanted, seen));
  }
  if (isLayoutLink(candidate)) {
    if (seen.has(candidate.layout)) return false;
    seen.add(candidate.layout);
    const layout = world.layouts[candidate.layout];
    return !!layout && blocksOf(layout).some((block) => !isTarget(block.content) && shows(world, block.content, wanted, seen));
  }
  return false;
}

/** The first block that shows the link, asked in layout order. */
function whereShown(world: LinkWorld, link: ViewLink): AnyBlock | undefined {
  for (const block of blocksOf(world.layout)) {
    if (isFrame(block.content)) continue;
    const seen = new Set<string>();
    if (isTarget(block.content)) {
      const current = currentLink(world, block);
      if ((current && shows(world, current, link, seen)) || (block.content.start && shows(world, block.content.start, link, seen))) return block;
    } else if (shows(world, block.content, link, seen)) return block;
  }
  return undefined;
}

/** The layout's own link to a view: the first matching link in any block content, props included. */
function layoutsOwnLink(world: LinkWorld, link: ViewLink): ViewLink | undefined {
  for (const block of blocksOf(world.layout)) {
    const stack: unknown[] = [block.content];
    while (stack.length) {
      const item = stack.shift();
      if (Array.isArray(item)) stack.push(...item);
      else if (isObject(item)) {
        if (isViewLink(item) && item.module === link.module && item.view === link.view && shows(world, item, link, new Set())) return item;
        stack.push(...Object.values(item));
      }
    }
  }
  return undefined;
}

function placeToOpen(world: LinkWorld, target: AnyBlock, link: ViewLink): ViewLink {
  const own = layoutsOwnLink(world, link);
  const lastOfBlock = world.state.lastLinks[target.id];
  const last = isObject(lastOfBlock) ? lastOfBlock[`${link.module}/${link.view}`] : undefined;
  if (isViewLink(last) && own && shows(world, own, last, new Set()) && shows(world, last, link, new Set())) return last;
  return own ?? { module: link.module, view: link.view };
}

function reveal(world: LinkWorld, block: AnyBlock, link: ViewLink): Operation {
  if (isTarget(block.content)) {
    const current = currentLink(world, block);
    if (current && shows(world, current, link, new Set())) return { focus: block.id };
    return checkedOpen(world, block, link);
  }
  const floating = block as FloatingBlock;
  if (isFloating(world.layout, block.id) && isOverlay(floating)) return {};
  if (isHidden(world, block.id)) {
    return { change: (state) => ({ hiddenBlocks: { ...state.hiddenBlocks, [block.id]: false } }), focus: block.id };
  }
  return { focus: block.id };
}

/** Opens a link in a target block; with `whereShown`, first reveals where the link already shows. */
export function openLink(world: LinkWorld, link: Link, block?: string, whereShownFirst = false): Operation {
  const target = resolveTarget(world, block);
  if (whereShownFirst && isViewLink(link)) {
    const found = whereShown(world, link);
    if (found) return reveal(world, found, link);
  }
  if ("problem" in target) return target;
  const place = whereShownFirst && isViewLink(link) ? placeToOpen(world, target.block, link) : link;
  return checkedOpen(world, target.block, place);
}

/** Reveals the link where it shows, else opens its place in the target block; nothing without a target. */
export function showWhereShown(world: LinkWorld, link: ViewLink): Operation | undefined {
  const found = whereShown(world, link);
  if (found) return reveal(world, found, link);
  const target = targetBlockOf(world.layout);
  return target ? checkedOpen(world, target, placeToOpen(world, target, link)) : undefined;
}

/** Opens the link, or goes back to what the block showed before when it already shows it. */
export function toggleLink(world: LinkWorld, link: Link, block?: string): Operation {
  const target = resolveTarget(world, block);
  if ("problem" in target) return target;
  const id = target.block.id;
  const current = currentLink(world, target.block);
  if (!current || linkKey(current) !== linkKey(link)) return checkedOpen(world, target.block, link);
  const previous = world.back[id] ?? null;
  return {
    change: (state) => {
      const openLinks = { ...state.openLinks };
      if (previous) openLinks[id] = previous;
      else delete openLinks[id];
      return { openLinks };
    },
    focus: id,
    back: { block: id, link: null },
  };
}

export function isHidden(world: LinkWorld, id: string): boolean {
  const stored = world.state.hiddenBlocks[id];
  if (typeof stored === "boolean") return stored;
  return nodeById(world.layout, id)?.hidden === true;
}

function setShown(world: LinkWorld, target: { id?: string; module?: string; view?: string }, next: (hidden: boolean) => boolean, viewTitle?: string): Operation {
  const found = lookUpBlock(world, target, viewTitle);
  if ("problem" in found) return found;
  const node = nodeById(world.layout, found.id);
  if (node && isFloating(world.layout, found.id) && isOverlay(node as FloatingBlock)) return { problem: world.say("shell.opensItself") };
  const hidden = next(isHidden(world, found.id));
  const targetBlock = targetBlockOf(world.layout);
  return {
    change: (state) => ({ hiddenBlocks: { ...state.hiddenBlocks, [found.id]: hidden } }),
    focus: hidden ? targetBlock?.id : found.id,
  };
}

export function toggleBlock(world: LinkWorld, target: { id?: string; module?: string; view?: string }, viewTitle?: string): Operation {
  return setShown(world, target, (hidden) => !hidden, viewTitle);
}

export function showBlock(world: LinkWorld, target: { id?: string; module?: string; view?: string }, viewTitle?: string): Operation {
  return setShown(world, target, () => false, viewTitle);
}

/** Applies an operation to the state and the back map, as the window does. */
export function applyOperation(
  state: LinkState,
  back: Record<string, Link | null | undefined>,
  operation: Operation,
): { state: LinkState; back: Record<string, Link | null | undefined> } {
  if ("problem" in operation) return { state, back };
  let nextBack = back;
  if (operation.back) {
    nextBack = { ...back };
    if (operation.back.link) nextBack[operation.back.block] = operation.back.link;
    else delete nextBack[operation.back.block];
  }
  return { state: operation.change ? { ...state, ...operation.change(state) } : state, back: nextBack };
}

