// Markdown of agent and person text: CommonMark with GFM into page elements, never raw HTML, links
// filtered and handed to the host, pictures never loaded, kit fences drawn as kit parts.
import { createContext, memo, useContext, useMemo, useRef, type ComponentType, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { Element as HastElement, ElementContent, Root as HastRoot, RootContent as HastContent } from "hast";
import type { Code, Root as MdastRoot, RootContent as MdastContent } from "mdast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { cx } from "../classes";
import { grewFrom } from "./fences";
import { countFenceReplies, type KitReach } from "./read";

const parser = unified().use(remarkParse).use(remarkGfm);
const toHast = unified().use(remarkRehype, { allowDangerousHtml: true });

const LinkContext = createContext<((href: string) => void) | undefined>(undefined);

/** One stretch of a message between blank lines, parsed once. */
interface Block {
  text: string;
  tree: MdastRoot;
  /** Contents of the closed kit fences in it, at any depth (quotes and list items included). */
  fences: string[];
  replies: number;
}

const FENCE_LINE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^ {0,3}([-*+]|\d{1,9}[.)])(\s|$)/;
// A reference definition or footnote may be used anywhere in the text; such texts stay one block.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;

// HTML blocks that a blank line does not end (comments, <pre> and the like): each goes on to the
// line holding its end, so it can't be split.
const RAW_BLOCKS: ReadonlyArray<{ start: RegExp; end: RegExp }> = [
  { start: /^ {0,3}<(?:script|pre|style|textarea)(?=[\s>]|$)/i, end: /<\/(?:script|pre|style|textarea)>/i },
  { start: /^ {0,3}<!--/, end: /-->/ },
  { start: /^ {0,3}<\?/, end: /\?>/ },
  { start: /^ {0,3}<![A-Za-z]/, end: />/ },
  { start: /^ {0,3}<!\[CDATA\[/, end: /\]\]>/ },
];

/** The HTML block a line opens, with where its own text starts (its end may be on the same line). */
function rawBlockAt(line: string): { end: RegExp; from: number } | null {
  if (!/^ {0,3}</.test(line)) return null;
  for (const block of RAW_BLOCKS) {
    const match = block.start.exec(line);
    if (match) return { end: block.end, from: match[0].length };
  }
  return null;
}

/**
 * Splits markdown at blank lines between top-level blocks, so that a streaming message re-parses
 * only its last block. A blank line inside a fence, before an indented line (a list item or code
 * going on) or between items of one list is no split.
 */
export function splitBlocks(text: string): string[] {
  if (DEFINITION.test(text)) return [text];
  const lines = text.split("\n");
  const blocks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let raw: RegExp | null = null;
  let content = false;
  let firstIsList = LIST_ITEM.test(lines[0] ?? "");
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index];
    if (raw) {
      if (raw.test(line)) raw = null;
      continue;
    }
    const match = FENCE_LINE.exec(line);
    if (fence) {
      if (match && match[1][0] === fence[0] && match[1].length >= fence.length && match[2].trim() === "") fence = null;
      continue;
    }
    if (match && !(match[1][0] === "`" && match[2].includes("`"))) {
      fence = match[1];
      content = true;
      continue;
    }
    const opened = rawBlockAt(line);
    if (opened) {
      raw = opened.end.test(line.slice(opened.from)) ? null : opened.end;
      content = true;
      continue;
    }
    if (line.trim() !== "") content = true;
    // Blank lines before any content stay with what follows, as they draw nothing on their own.
    if (line.trim() !== "" || !content) continue;
    let next = index + 1;
    while (next < lines.length && lines[next].trim() === "") next += 1;
    if (next >= lines.length) continue;
    const following = lines[next];
    if (/^\s/.test(following)) continue;
    if (firstIsList && LIST_ITEM.test(following)) continue;
    blocks.push(lines.slice(start, next).join("\n"));
    start = next;
    content = false;
    index = next - 1;
    firstIsList = LIST_ITEM.test(following);
  }
  blocks.push(lines.slice(start).join("\n"));
  return blocks;
}

const CLOSING = /^(`{3,}|~{3,})[ \t]*$/;

function kitFencesOf(tree: MdastRoot, text: string): string[] {
  const found: string[] = [];
  const stack: Array<MdastRoot | MdastContent> = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type === "code") {
      const code = node as Code;
      const start = code.position?.start.offset;
      const end = code.position?.end.offset;
      if (code.lang !== "kit" || start === undefined || end === undefined) continue;
      // Only a fence with its closing line counts; an open one may still be arriving.
      const raw = text.slice(start, end);
      const last = raw.slice(raw.lastIndexOf("\n") + 1).replace(/^[\s>]*/, "");
      if (raw.includes("\n") && CLOSING.test(last)) found.push(code.value);
      continue;
    }
    if ("children" in node) for (let index = node.children.length - 1; index >= 0; index -= 1) stack.push(node.children[index] as MdastContent);
  }
  return found;
}

const OPENING = /^( {0,3})(`{3,}|~{3,})[ \t]*([^\n]*)$/;

/**
 * A block that is one fence still open to its end is a single code block by the markdown rules;
 * it is made here without the parser, so a streaming fence does not parse its whole text per chunk.
 */
function openFenceTree(text: string): MdastRoot | null {
  const newline = text.indexOf("\n");
  const first = newline < 0 ? text : text.slice(0, newline);
  const match = OPENING.exec(first);
  if (!match || (match[2][0] === "`" && match[3].includes("`"))) return null;
  const [, indent, run, info] = match;
  const lines = newline < 0 ? [] : text.slice(newline + 1).split("\n");
  for (const line of lines) {
    const closing = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
    if (closing && closing[1][0] === run[0] && closing[1].length >= run.length) return null;
  }
  const words = info.trim();
  const space = words.search(/\s/);
  const lang = words === "" ? null : space < 0 ? words : words.slice(0, space);
  const meta = space < 0 ? null : words.slice(space).trim() || null;
  const strip = (line: string) => {
    let at = 0;
    while (at < indent.length && line[at] === " ") at += 1;
    return line.slice(at);
  };
  const end = { line: lines.length + 1, column: (lines.length ? lines[lines.length - 1].length : first.length) + 1, offset: text.length };
  const position = { start: { line: 1, column: 1, offset: 0 }, end };
  // The text's last line ending ends the last line; it adds no empty line to the code.
  const content = lines.length > 0 && lines[lines.length - 1] === "" ? lines.slice(0, -1) : lines;
  const value = content.map(strip).join("\n");
  return { type: "root", children: [{ type: "code", lang: lang?.replace(/\\(.)/g, "$1") ?? null, meta, value, position }], position };
}

/** The tree a block is drawn from (exported for tests: it must match the parser's). */
export const blockTree = (text: string): MdastRoot => parseBlock(text).tree;

function parseBlock(text: string): Block {
  const tree = openFenceTree(text) ?? parser.parse(text);
  const fences = kitFencesOf(tree, text);
  return { text, tree, fences, replies: fences.length ? countFenceReplies(fences) : 0 };
}

// Blocks parsed lately, by their text, for every message of the page: a turn drawn again as it
// scrolls back into view, the same words in another message or a message shown in two places
// are not parsed again. A parse makes some tens of KB of short-lived objects.
const RECENT_BLOCKS = 64;
const RECENT_LONGEST = 16_384;
const recentBlocks = new Map<string, Block>();

function blockOf(text: string, growing: boolean): Block {
  const known = recentBlocks.get(text);
  if (known) {
    recentBlocks.delete(text);
    recentBlocks.set(text, known);
    return known;
  }
  const block = parseBlock(text);
  // A text still growing in is a step on its way; it would only push others out.
  if (!growing && text.length <= RECENT_LONGEST) {
    recentBlocks.set(text, block);
    if (recentBlocks.size > RECENT_BLOCKS) recentBlocks.delete(recentBlocks.keys().next().value as string);
  }
  return block;
}

/**
 * Splits a text that grew from `before` (split as `parts`) from the start of its last two blocks
 * only: an earlier end was decided by whole lines that are already there, while the last end
 * depends on the last block's first line, which may still be growing.
 */
export function splitGrown(before: string, parts: readonly string[], text: string): string[] {
  if (parts.length < 3 || !grewFrom(text, before)) return splitBlocks(text);
  const grown = grownOpenFence(parts[parts.length - 1], text.slice(before.length));
  if (grown !== null) return [...parts.slice(0, -1), grown];
  const settled = parts.slice(0, -2);
  const start = settled.reduce((length, part) => length + part.length + 1, 0);
  const rest = text.slice(start);
  if (DEFINITION.test(rest)) return splitBlocks(text);
  return [...settled, ...splitBlocks(rest)];
}

/**
 * The last block with `added` after it, when that block is a fence that stays open: no end can fall
 * inside a fence, so only what changed is read, not the whole block (a kit fence is mostly one long
 * line). Null when the fence may close, its first line may still change, or a changed line reads as
 * a reference definition (a text with one is never split).
 */
function grownOpenFence(last: string, added: string): string | null {
  const firstEnd = last.indexOf("\n");
  const opening = firstEnd < 0 ? null : FENCE_LINE.exec(last.slice(0, firstEnd));
  if (!opening || (opening[1][0] === "`" && opening[2].includes("`"))) return null;
  const run = opening[1];
  const closes = (line: string) => {
    const match = FENCE_LINE.exec(line);
    return match !== null && match[1][0] === run[0] && match[1].length >= run.length && match[2].trim() === "";
  };
  // Only a line beginning with up to three spaces and a fence character can close the fence.
  const mayClose = (text: string, at: number) => /^ {0,3}[`~]/.test(text.slice(at, at + 4));
  const lastStart = last.lastIndexOf("\n") + 1;
  for (let at = firstEnd + 1; at < lastStart; ) {
    const end = last.indexOf("\n", at);
    if (mayClose(last, at) && closes(last.slice(at, end))) return null;
    at = end + 1;
  }
  // The last line may still grow into a closing line or a definition, so it is read with what was added.
  const addedEnd = added.indexOf("\n");
  const lastLine = last.slice(lastStart) + (addedEnd < 0 ? added : added.slice(0, addedEnd));
  if ((mayClose(lastLine, 0) && closes(lastLine)) || (/^ {0,3}\[/.test(lastLine.slice(0, 4)) && DEFINITION.test(lastLine))) return null;
  if (addedEnd >= 0) {
    const rest = added.slice(addedEnd + 1);
    if (rest.split("\n").some(closes) || DEFINITION.test(rest)) return null;
  }
  return last + added;
}

const NOTHING_SPLIT = { text: "", parts: [] as string[] };

/** Reuses the blocks whose text is unchanged since the last render. */
function useBlocks(text: string, growing: boolean): Block[] {
  const cache = useRef<Map<string, Block> | null>(null);
  const last = useRef<{ text: string; parts: string[] }>(NOTHING_SPLIT);
  return useMemo(() => {
    const parts = splitGrown(last.current.text, last.current.parts, text);
    last.current = { text, parts };
    const blocks = parts.map((part) => cache.current?.get(part) ?? blockOf(part, growing));
    cache.current = new Map(blocks.map((block) => [block.text, block]));
    return blocks;
    // Whether it grows is read with the text it came with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text]);
}

const textOf = (node: ElementContent | HastContent): string =>
  node.type === "text" ? node.value : "children" in node ? (node.children as ElementContent[]).map(textOf).join("") : "";

/** Raw HTML in markdown shows as its text, as the markdown renderer does by default. */
function rawAsText(node: HastRoot | HastElement) {
  node.children = (node.children as ElementContent[]).map((child) => {
    if (child.type === ("raw" as string)) return { type: "text", value: (child as unknown as { value: string }).value };
    if (child.type === "element") rawAsText(child);
    return child;
  }) as HastElement["children"];
}

/** Draws one kit fence of a message in place. */
export type FenceDrawer = ComponentType<{ fence: string; arriving: boolean; replying: boolean; reach?: KitReach }>;

interface Drawing {
  parts?: { arriving?: boolean; reach?: KitReach };
  drawFence?: FenceDrawer;
  replying: boolean;
  onOpenLink?: (href: string) => void;
}

const DrawingContext = createContext<Drawing>({ replying: true });

function Link({ href, children }: { href?: string; children?: ReactNode }) {
  const { onOpenLink } = useContext(DrawingContext);
  const target = defaultUrlTransform(String(href ?? ""));
  if (!onOpenLink || target === "") return <>{children}</>;
  const open = (event: MouseEvent) => {
    event.preventDefault();
    onOpenLink(target);
  };
  return (
    <a href={target} onClick={open}>
      {children}
    </a>
  );
}

function Block({ node, children }: { node?: HastElement; children?: ReactNode }) {
  const { parts, replying, drawFence: Fence } = useContext(DrawingContext);
  const code = (node?.children as ElementContent[] | undefined)?.find((child): child is HastElement => child.type === "element" && child.tagName === "code");
  const classes = code?.properties.className;
  const kit = Array.isArray(classes) && classes.includes("language-kit");
  if (!parts || !code || !kit || !Fence) return <pre>{children}</pre>;
  const fence = textOf(code).replace(/\n$/, "");
  return <Fence fence={fence} arriving={parts.arriving ?? false} replying={replying} {...(parts.reach ? { reach: parts.reach } : {})} />;
}

// One set for every message: what changes (links, parts, replying) comes through the context, so a
// growing block updates its kit parts in place instead of drawing them anew.
const COMPONENTS: Partial<Components> = {
  a: Link,
  img: ({ alt }) => <>{alt ?? ""}</>,
  pre: Block,
};

/**
 * A copy of a tree's objects and arrays for the conversion to work on, so a kept block's tree stays
 * as parsed. Texts are shared, not copied: they can't change, and an open fence's text is the whole
 * reply part, copied per chunk otherwise. Iterative, as trees may nest deeply.
 */
export function copyTree<T>(tree: T): T {
  const copyOf = (value: unknown) => (Array.isArray(value) ? [...value] : value !== null && typeof value === "object" ? { ...value } : value);
  const root = copyOf(tree);
  const stack: unknown[] = [root];
  while (stack.length > 0) {
    const holder = stack.pop() as Record<string, unknown>;
    for (const key of Object.keys(holder)) {
      const value = holder[key];
      if (value === null || typeof value !== "object") continue;
      const copy = copyOf(value);
      holder[key] = copy;
      stack.push(copy);
    }
  }
  return root as T;
}

const BlockView = memo(function BlockView({ block }: { block: Block }) {
  return useMemo(() => {
    const hast = toHast.runSync(copyTree(block.tree)) as HastRoot;
    rawAsText(hast);
    return toJsxRuntime(hast, { Fragment, jsx, jsxs, components: COMPONENTS, passNode: true, ignoreInvalidStyle: true }) as ReactNode;
  }, [block]);
});

export interface MarkdownProps {
  children: string;
  onOpenLink?: (href: string) => void;
  parts?: { arriving?: boolean; reach?: KitReach };
  size?: "md" | "reading";
  className?: string;
  style?: CSSProperties;
}

/** Markdown text as page elements; with `parts` and a fence drawer, its kit fences drawn by it. */
export function MarkdownText({ children, onOpenLink, parts, drawFence, size = "md", className, style }: MarkdownProps & { drawFence?: FenceDrawer }) {
  const outer = useContext(LinkContext);
  const handler = onOpenLink ?? outer;
  const blocks = useBlocks(typeof children === "string" ? children : "", parts?.arriving === true);
  const count = useMemo(() => (parts ? blocks.reduce((sum, block) => sum + block.replies, 0) : 0), [blocks, parts]);
  const arriving = parts?.arriving ?? false;
  const reach = parts?.reach;
  const withParts = parts !== undefined;
  const drawing = useMemo<Drawing>(
    () => ({ parts: withParts ? { arriving, reach } : undefined, drawFence, replying: count < 2, onOpenLink: handler }),
    [withParts, arriving, reach, drawFence, count, handler],
  );
  return (
    <LinkContext.Provider value={handler}>
      <DrawingContext.Provider value={drawing}>
      <div className={cx("ui-markdown", size === "reading" && "ui-text-reading", className)} style={style}>
        {blocks.map((block, index) => (
          // The line break between blocks is what one parse of the whole text puts between them.
          <Fragment key={index}>
            {index > 0 && "\n"}
            <BlockView block={block} />
          </Fragment>
        ))}
      </div>
      </DrawingContext.Provider>
    </LinkContext.Provider>
  );
}
