// Reading a kit fence into part nodes, checked against a catalogue.
import type { ReactNode } from "react";
import type * as z from "zod";
import { findKitFences, PartialJson, repairPartialJson } from "./fences";
import { isWords, KIT_PART_SPECS, type KitPartSpec, type RowsQuery } from "./schemas";

/** What a host gives kit parts drawn from agent text; a part whose member is missing shows itself disabled or as words. */
export interface KitReach {
  run?: (action: string, input: Record<string, unknown>) => Promise<unknown>;
  reply?: (text: string) => Promise<unknown>;
  watch?: (query: RowsQuery, onRows: (rows: unknown[]) => void, onFailure: (error: unknown) => void) => () => void;
  parts?: { offered: readonly OfferedPart[]; show: (type: string, props: Record<string, unknown>) => ReactNode };
}
export interface OfferedPart {
  type: string;
  description: string;
  props: Record<string, string>;
}

export interface KitDrawing {
  children: ReactNode;
  reach: KitReach;
  arriving: boolean;
}
export interface KitPartEntry extends KitPartSpec {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each entry draws its own validated props
  draw?: (props: any, drawing: KitDrawing) => ReactNode;
}
export interface KitSource {
  name: string;
  elements: readonly KitPartEntry[];
}
export type KitCatalogue = readonly KitSource[];

export type KitPartNode =
  | { kind: "element"; element: KitPartEntry; props: Record<string, unknown>; children: KitPartNode[]; words: string; replies: boolean; actions: string[] }
  | { kind: "words"; text: string };

/** The type's entry from the last source that has it. */
export function entryOf(catalogue: KitCatalogue, type: string): KitPartEntry | undefined {
  for (let index = catalogue.length - 1; index >= 0; index -= 1) {
    const found = catalogue[index].elements.find((entry) => entry.type === type);
    if (found) return found;
  }
  return undefined;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

type Def = { type: string; innerType?: z.ZodType; in?: z.ZodType; options?: z.ZodType[]; element?: z.ZodType; shape?: Record<string, z.ZodType> };
const defOf = (schema: z.ZodType) => (schema as unknown as { _zod: { def: Def } })._zod.def;

/** Through optional, nullable, defaulted and transforming wrappers to the schema that reads the value. */
function unwrapped(schema: z.ZodType): z.ZodType {
  let current = schema;
  for (let step = 0; step < 16; step += 1) {
    if (isWords(current)) return current;
    const def = defOf(current);
    if ((def.type === "optional" || def.type === "nullable" || def.type === "default" || def.type === "prefault") && def.innerType) current = def.innerType;
    else if (def.type === "pipe" && def.in) current = def.in;
    else return current;
  }
  return current;
}

function schemaWords(schema: z.ZodType, value: unknown, into: string[]) {
  if (value === undefined) return;
  const inner = unwrapped(schema);
  if (isWords(inner)) {
    if (typeof value === "string") into.push(value);
    else if (typeof value === "number") into.push(String(value));
    return;
  }
  const def = defOf(inner);
  if (def.type === "union" && def.options) {
    const fits = def.options.find((option) => option.safeParse(value).success);
    for (const option of fits ? [fits] : def.options) schemaWords(option, value, into);
  } else if (def.type === "array" && def.element && Array.isArray(value)) {
    for (const item of value) schemaWords(def.element, item, into);
  } else if (def.type === "object" && def.shape && isObject(value)) {
    for (const [key, member] of Object.entries(def.shape)) schemaWords(member, value[key], into);
  }
}

function holdsWords(schema: z.ZodType, depth = 0): boolean {
  const inner = unwrapped(schema);
  if (isWords(inner)) return true;
  const def = defOf(inner);
  return depth < 4 && def.type === "union" && !!def.options?.some((option) => holdsWords(option, depth + 1));
}

const wordsKeyCache = new WeakMap<KitCatalogue, Set<string>>();
/** The object keys that hold words anywhere in the catalogue's schemas. */
function wordsKeysOf(catalogue: KitCatalogue): Set<string> {
  const cached = wordsKeyCache.get(catalogue);
  if (cached) return cached;
  const keys = new Set<string>();
  const seen = new Set<z.ZodType>();
  const visit = (schema: z.ZodType) => {
    const inner = unwrapped(schema);
    if (seen.has(inner)) return;
    seen.add(inner);
    const def = defOf(inner);
    if (def.type === "object" && def.shape) {
      for (const [key, member] of Object.entries(def.shape)) {
        if (holdsWords(member)) keys.add(key);
        visit(member);
      }
    } else if (def.type === "array" && def.element) visit(def.element);
    else if (def.type === "union" && def.options) def.options.forEach(visit);
  };
  for (const source of catalogue) for (const entry of source.elements) if (!entry.signature) visit(entry.props);
  wordsKeyCache.set(catalogue, keys);
  return keys;
}

/** Deepest nesting of props or parts read; anything deeper is left out or shown as words. */
export const MAX_PART_DEPTH = 24;
const MAX_PROPS_DEPTH = 64;

/** Every text or number under a words key, in order, without recursion (props may nest without end). */
function looseWords(props: unknown, keys: Set<string>, into: string[]) {
  const stack: { value: unknown; key: string | null; depth: number }[] = [{ value: props, key: null, depth: 0 }];
  while (stack.length > 0) {
    const { value, key, depth } = stack.pop()!;
    if (typeof value === "string" || typeof value === "number") {
      if (key !== null && keys.has(key)) into.push(String(value));
    } else if (depth < MAX_PROPS_DEPTH && Array.isArray(value)) {
      for (let index = value.length - 1; index >= 0; index -= 1) stack.push({ value: value[index], key, depth: depth + 1 });
    } else if (depth < MAX_PROPS_DEPTH && isObject(value)) {
      const entries = Object.entries(value);
      for (let index = entries.length - 1; index >= 0; index -= 1) stack.push({ value: entries[index][1], key: entries[index][0], depth: depth + 1 });
    }
  }
}

/** The words that stand in for a part that can't be shown. */
export function partWords(entry: KitPartEntry | undefined, props: Record<string, unknown>, catalogue: KitCatalogue): string {
  const into: string[] = [];
  if (entry && !entry.signature) schemaWords(entry.props, props, into);
  else looseWords(props, wordsKeysOf(catalogue), into);
  return into.join("\n");
}

type Issue = { code: string; path: PropertyKey[]; errors?: Issue[][] };

function longestPath(issue: Issue): PropertyKey[] {
  if (issue.code !== "invalid_union" || !issue.errors) return issue.path;
  let best: PropertyKey[] = [];
  for (const alternative of issue.errors) {
    for (const inner of alternative) {
      const path = longestPath(inner);
      if (path.length > best.length) best = path;
    }
  }
  return [...issue.path, ...best];
}

const has = (value: unknown, key: PropertyKey) =>
  Array.isArray(value) ? typeof key === "number" && key < value.length : isObject(value) && Object.prototype.hasOwnProperty.call(value, key);

/** A copy of `value` without what sits at `path`; the copies are made along the path only. */
function without(value: unknown, path: PropertyKey[]): unknown {
  const [key, ...rest] = path;
  if (Array.isArray(value)) {
    const copy = [...value];
    if (rest.length === 0) copy.splice(key as number, 1);
    else copy[key as number] = without(copy[key as number], rest);
    return copy;
  }
  const copy = { ...(value as Record<string, unknown>) };
  if (rest.length === 0) delete copy[key as string];
  else copy[key as string] = without(copy[key as string], rest);
  return copy;
}

type Payload = { value: unknown; issues: { path?: PropertyKey[] }[] };
type Run = (payload: Payload, context: unknown) => Payload | Promise<Payload>;
type Remembered = { value: unknown; issues: Payload["issues"] };
const copyIssues = (issues: Payload["issues"]) => issues.map((issue) => (issue.path ? { ...issue, path: issue.path.slice() } : { ...issue }));

/**
 * What the items of a streaming part's lists checked to, remembered by the items' identity: the
 * repair keeps a finished item the same object from chunk to chunk, so a chunk checks only the
 * items it changed or added. An item is never changed in place once read, which is what makes
 * its identity stand for its content.
 */
export class CheckMemo {
  readonly items = new WeakMap<z.ZodType, WeakMap<object, Remembered>>();
  /** Each list schema's last list: a longer list that begins with the same items checks only the rest. */
  readonly lists = new WeakMap<z.ZodType, { input: readonly unknown[]; value: readonly unknown[]; issues: readonly Payload["issues"][] }>();
}

// The memo of the check under way; checks are synchronous, so one at a time.
let remembering: CheckMemo | null = null;
const prepared = new WeakSet<z.ZodType>();
const remembered = new WeakSet<z.ZodType>();

/** The check of one list item through the memo of the check under way, the same as the plain check when there is none. */
function rememberItems(element: z.ZodType) {
  if (remembered.has(element)) return;
  remembered.add(element);
  const inner = (element as unknown as { _zod: { run?: Run } })._zod;
  const plain = inner.run;
  if (typeof plain !== "function") return;
  inner.run = (payload, context) => {
    const memo = remembering;
    const input = payload.value;
    if (!memo || typeof input !== "object" || input === null || payload.issues.length > 0) return plain(payload, context);
    let known = memo.items.get(element);
    if (!known) memo.items.set(element, (known = new WeakMap()));
    const hit = known.get(input);
    if (hit) {
      payload.value = hit.value;
      // The list puts its index in front of each issue's path in place, so each hand-out is a copy.
      if (hit.issues.length > 0) payload.issues.push(...copyIssues(hit.issues));
      return payload;
    }
    const result = plain(payload, context);
    if (!(result instanceof Promise)) known.set(input, { value: result.value, issues: copyIssues(result.issues) });
    return result;
  };
}

const NO_ISSUES: Payload["issues"] = [];
type Context = { async?: boolean; abortEarly?: boolean; direction?: string } | undefined;

/**
 * The check of a list through the memo of the check under way: the items its last list began with
 * are taken as they checked then, the others checked one by one, as the list schema itself does.
 * Only for a list schema without checks of its own (a length limit reads the whole list).
 */
function rememberList(list: z.ZodType) {
  const inner = (list as unknown as { _zod: { run?: Run; parse?: Run; def: Def & { checks?: unknown[] } } })._zod;
  const element = inner.def.element;
  const plain = inner.run;
  if (typeof plain !== "function" || !element || (inner.def.checks?.length ?? 0) > 0 || inner.run !== inner.parse) return;
  const each = (element as unknown as { _zod: { run: Run } })._zod;
  inner.run = inner.parse = (payload, context) => {
    const memo = remembering;
    const input = payload.value;
    const settings = context as Context;
    if (!memo || !Array.isArray(input) || settings?.async || settings?.abortEarly || settings?.direction === "backward") return plain(payload, context);
    const last = memo.lists.get(list);
    let same = 0;
    if (last) while (same < input.length && same < last.input.length && last.input[same] === input[same]) same += 1;
    const value: unknown[] = new Array(input.length);
    const issues: Payload["issues"][] = new Array(input.length);
    for (let index = 0; index < input.length; index += 1) {
      if (index < same) {
        value[index] = last!.value[index];
        issues[index] = last!.issues[index];
        continue;
      }
      const result = each.run({ value: input[index], issues: [] }, context);
      if (result instanceof Promise) return plain(payload, context);
      value[index] = result.value;
      issues[index] = result.issues.length > 0 ? copyIssues(result.issues) : NO_ISSUES;
    }
    memo.lists.set(list, { input: [...input], value, issues });
    // The list puts the index in front of each item's issue paths, as the list schema does.
    for (let index = 0; index < input.length; index += 1) {
      for (const issue of issues[index]) payload.issues.push({ ...issue, path: [index, ...(issue.path ?? [])] });
    }
    payload.value = value.slice();
    return payload;
  };
}

/** Sets every list and list item schema under `schema` to go through the memo; once per schema. */
function prepare(schema: z.ZodType) {
  const stack = [schema];
  while (stack.length > 0) {
    const current = stack.pop()!;
    if (prepared.has(current)) continue;
    prepared.add(current);
    const def = defOf(current) as Def & { valueType?: z.ZodType; out?: z.ZodType };
    if (def.type === "array" && def.element) {
      rememberItems(def.element);
      rememberList(current);
      stack.push(def.element);
    } else if (def.type === "object" && def.shape) stack.push(...Object.values(def.shape));
    else if (def.type === "union" && def.options) stack.push(...def.options);
    else if (def.type === "record" && def.valueType) stack.push(def.valueType);
    else if (def.type === "pipe") stack.push(...[def.in, def.out].filter((part): part is z.ZodType => part !== undefined));
    else if (def.innerType) stack.push(def.innerType);
  }
}

const MAX_PRUNES = 32;
/**
 * Removes the failing parts of streaming props, one at a time, until they pass or nothing is left
 * to remove. With a memo, list items already checked in an earlier chunk are not checked again;
 * the outcome is the same as without.
 */
export function pruneUntilValid(schema: z.ZodType, props: Record<string, unknown>, memo?: CheckMemo) {
  if (!memo) return pruneLoop(schema, props);
  prepare(schema);
  const outer = remembering;
  remembering = memo;
  try {
    return pruneLoop(schema, props);
  } finally {
    remembering = outer;
  }
}

function pruneLoop(schema: z.ZodType, props: Record<string, unknown>) {
  let current: unknown = props;
  let result = schema.safeParse(current);
  for (let removal = 0; removal < MAX_PRUNES && !result.success; removal += 1) {
    const issue = result.error.issues[0] as Issue | undefined;
    if (!issue || issue.path.length === 0) break;
    let path = longestPath(issue);
    let parent = current;
    for (const key of path.slice(0, -1)) parent = has(parent, key) ? (parent as Record<PropertyKey, unknown>)[key as string] : undefined;
    if (!has(parent, path[path.length - 1])) path = path.slice(0, -1);
    if (path.length === 0) break;
    // A path that no longer reaches anything (its parent is gone too) cannot be pruned.
    let reach: unknown = current;
    let reachable = true;
    for (const key of path) {
      if (!has(reach, key)) {
        reachable = false;
        break;
      }
      reach = (reach as Record<PropertyKey, unknown>)[key as string];
    }
    if (!reachable) break;
    current = without(current, path);
    result = schema.safeParse(current);
  }
  return result;
}

interface ReadMode {
  catalogue: KitCatalogue;
  arriving: boolean;
  replying: boolean;
  memo?: CheckMemo;
}

function wordsNode(text: string): KitPartNode[] {
  return text.trim() === "" ? [] : [{ kind: "words", text }];
}

/** A part nested past the cap: its words and those of the parts under it, read without recursion. */
function deepWords(item: unknown, mode: ReadMode): KitPartNode[] {
  const nodes: KitPartNode[] = [];
  const stack: unknown[] = [item];
  while (stack.length > 0 && nodes.length < 200) {
    const current = stack.pop();
    if (!isObject(current) || typeof current.type !== "string") continue;
    const props = isObject(current.props) ? current.props : {};
    if (!mode.arriving) nodes.push(...wordsNode(partWords(entryOf(mode.catalogue, current.type), props, mode.catalogue)));
    if (Array.isArray(current.children)) for (let index = current.children.length - 1; index >= 0; index -= 1) stack.push(current.children[index]);
  }
  return nodes;
}

function readPart(item: unknown, mode: ReadMode, depth: number): KitPartNode[] {
  if (!isObject(item) || typeof item.type !== "string") return [];
  if (depth >= MAX_PART_DEPTH) return deepWords(item, mode);
  const children = Array.isArray(item.children) ? item.children.flatMap((child) => readPart(child, mode, depth + 1)) : [];
  const raw = isObject(item.props) ? item.props : {};
  const entry = entryOf(mode.catalogue, item.type);
  // Words are worked out when asked for: a part that draws needs them only if its drawing fails.
  let known: string | undefined;
  const wordsOf = () => (known ??= partWords(entry, raw, mode.catalogue));
  const fallback = () => (mode.arriving ? [] : [...wordsNode(wordsOf()), ...children]);
  if (!entry) return fallback();
  const checked = mode.arriving ? pruneUntilValid(entry.props, raw, mode.memo) : entry.props.safeParse(raw);
  if (!checked.success) return mode.arriving ? [] : fallback();
  const replies = entry.replies?.(raw) ?? false;
  if (replies && !mode.replying) return [...wordsNode(wordsOf()), ...children];
  return [
    {
      kind: "element",
      element: entry,
      props: checked.data as Record<string, unknown>,
      children: entry.children ? children : [],
      get words() {
        return wordsOf();
      },
      replies,
      actions: entry.actions?.(raw) ?? [],
    },
  ];
}

function strict(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * The part nodes of a fence; never throws. `reader` carries a streaming fence's repair from chunk to
 * chunk, `memo` its parts' checked list items.
 */
export function readKitFence(text: string, catalogue: KitCatalogue, arriving: boolean, replying: boolean, reader?: PartialJson, memo?: CheckMemo): KitPartNode[] {
  const repair = (fence: string) => (reader ? reader.read(fence) : repairPartialJson(fence));
  const value = arriving ? repair(text) : (strict(text) ?? repair(text));
  if (value === undefined || value === null) return [];
  const mode = { catalogue, arriving, replying, memo };
  const items = Array.isArray(value) ? value : [value];
  return items.flatMap((item) => readPart(item, mode, 0));
}

/** The catalogue of built-in parts without drawings, for counting reply parts. */
export const KIT_SPEC_CATALOGUE: KitCatalogue = [{ name: "kit", elements: KIT_PART_SPECS }];

function countReplies(nodes: KitPartNode[]): number {
  let count = 0;
  const stack = [...nodes];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.kind !== "element") continue;
    if (node.replies) count += 1;
    stack.push(...node.children);
  }
  return count;
}

/** Reply parts in the given fence texts, each read final with replying on. */
export function countFenceReplies(fences: readonly string[]): number {
  return fences.reduce((sum, fence) => sum + countReplies(readKitFence(fence, KIT_SPEC_CATALOGUE, false, true)), 0);
}

/** Reply parts over the closed kit fences of a plain text (a line scan: fences in quotes and lists are not seen). */
export function countReplyParts(text: string): number {
  return countFenceReplies(findKitFences(text));
}
