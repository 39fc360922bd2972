// Kit fences in agent text, and the repair that lets a cut-off JSON prefix be read while it streams.

const FENCE_LINE = /^ {0,3}(`{3,}|~{3,})[ \t]*(\S*)/;

/** The contents of the closed kit fences of a text, in order. */
export function findKitFences(text: string): string[] {
  const found: string[] = [];
  let open: { run: string; kit: boolean; lines: string[] } | null = null;
  for (const line of text.split("\n")) {
    const match = FENCE_LINE.exec(line);
    if (!open) {
      if (match) open = { run: match[1], kit: match[2] === "kit", lines: [] };
      continue;
    }
    const closes = match && match[1][0] === open.run[0] && match[1].length >= open.run.length && match[2] === "";
    // A backtick run may not carry further backticks after it; a closing line holds only white space.
    if (closes && line.trim() === match[1]) {
      if (open.kit) found.push(open.lines.join("\n"));
      open = null;
    } else {
      open.lines.push(line);
    }
  }
  return found;
}

type Awaits = "key" | "value" | "colon" | "comma";
/** One open container; frames are never changed, so a saved reference is a snapshot. */
interface Frame {
  readonly closer: "}" | "]";
  readonly awaits: Awaits;
  readonly parent: Frame | null;
}
interface Checkpoint {
  readonly length: number;
  readonly stack: Frame | null;
}
interface WalkState {
  at: number;
  stack: Frame | null;
  output: string;
  comma: boolean;
  checkpoint: Checkpoint | null;
}
type Ending = { kind: "cut" } | { kind: "value"; text: string; cut: string } | { kind: "closed" };

const NO_VALUE = Symbol("no value");
type Outcome = unknown | typeof NO_VALUE;

function closersOf(stack: Frame | null): string {
  let closers = "";
  for (let frame = stack; frame; frame = frame.parent) closers += frame.closer;
  return closers;
}

function parsed(text: string): Outcome {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return NO_VALUE;
  }
}

/** Sets a member the way JSON.parse does: "__proto__" becomes an own member, not the prototype. */
function put(target: Record<string, unknown>, key: string, value: unknown) {
  if (key === "__proto__") Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  else target[key] = value;
}

type Container = unknown[] | Record<string, unknown>;
/** What an open container takes next: "first" right after it opens, "value" after a comma or colon, "key" after a comma in an object. */
type Expects = "first" | "value" | "key" | "colon" | "next";
interface OpenContainer {
  readonly value: Container;
  readonly array: boolean;
  expects: Expects;
  /** An object's key whose value is awaited, or where its open child sits. */
  key: string;
}

/**
 * The value of the tokens the walk has finished, built as they finish, so a finished value keeps its
 * identity from reading to reading (readers can remember what they made of it) and a reading costs
 * copies of the open containers only. It takes plain JSON with trailing commas; on anything else it
 * steps aside and the repaired text is parsed as a whole.
 */
class Built {
  private readonly open: OpenContainer[] = [];
  private root: Container | undefined;
  private valid = true;
  private closed = false;

  /** The repaired value, or undefined when the text must be parsed instead. `cut` is a cut string value at the end. */
  value(cut?: string): { value: unknown } | undefined {
    if (!this.valid || this.root === undefined) return undefined;
    if (this.closed) return cut === undefined ? { value: this.root } : undefined;
    let extra: { value: unknown } | undefined;
    if (cut !== undefined) {
      const top = this.open[this.open.length - 1];
      if (!this.takesValue(top)) return undefined;
      extra = { value: parsed(cut) };
      if (extra.value === NO_VALUE) return { value: NO_VALUE };
    }
    let inner: unknown;
    for (let index = this.open.length - 1; index >= 0; index -= 1) {
      const frame = this.open[index];
      const child = index < this.open.length - 1;
      if (frame.array) {
        const copy = (frame.value as unknown[]).slice();
        if (child) copy[copy.length - 1] = inner;
        else if (extra) copy.push(extra.value);
        inner = copy;
      } else {
        const copy = { ...(frame.value as Record<string, unknown>) };
        if (child) put(copy, frame.key, inner);
        else if (extra) put(copy, frame.key, extra.value);
        inner = copy;
      }
    }
    return { value: inner };
  }

  private takesValue(top: OpenContainer | undefined): top is OpenContainer {
    return top !== undefined && (top.array ? top.expects === "first" || top.expects === "value" : top.expects === "value");
  }

  private place(value: unknown): boolean {
    const top = this.open[this.open.length - 1];
    if (!this.valid || !this.takesValue(top)) return (this.valid = false);
    if (top.array) (top.value as unknown[]).push(value);
    else put(top.value as Record<string, unknown>, top.key, value);
    top.expects = "next";
    return true;
  }

  opened(array: boolean) {
    const value: Container = array ? [] : {};
    if (this.root === undefined && this.valid) this.root = value;
    else if (!this.place(value)) return;
    this.open.push({ value, array, expects: "first", key: "" });
  }

  closedOne(array: boolean) {
    const top = this.open.pop();
    const fits = top !== undefined && top.array === array && (top.expects === "first" || top.expects === "next" || top.expects === (array ? "value" : "key"));
    if (!fits) this.valid = false;
    else if (this.open.length === 0) this.closed = true;
  }

  comma() {
    const top = this.open[this.open.length - 1];
    if (top?.expects === "next") top.expects = top.array ? "value" : "key";
    else this.valid = false;
  }

  colon() {
    const top = this.open[this.open.length - 1];
    if (top?.expects === "colon") top.expects = "value";
    else this.valid = false;
  }

  text(token: string) {
    const value = parsed(token);
    const top = this.open[this.open.length - 1];
    if (value === NO_VALUE) this.valid = false;
    else if (top && !top.array && (top.expects === "first" || top.expects === "key")) {
      top.key = value as string;
      top.expects = "colon";
    } else this.place(value);
  }

  scalar(token: string) {
    const value = parsed(token);
    if (value === NO_VALUE) this.valid = false;
    else this.place(value);
  }
}

/**
 * True when `text` begins with `start`. A slice compared whole is much faster in the engine than
 * `startsWith`, which goes character by character; a streaming text is compared with its last
 * reading on every chunk.
 */
export const grewFrom = (text: string, start: string) => text.length >= start.length && text.slice(0, start.length) === start;

const isSpace = (char: string) => char === " " || char === "\n" || char === "\r" || char === "\t";

/**
 * Walks from `state` to the end of `text`. Gives how the walk ended and leaves in `resume` the state
 * at the start of the token that ended it, so a longer text can carry on from there.
 */
function walk(text: string, state: WalkState, built: Built): { ending: Ending; resume: WalkState } {
  const end = text.length;
  let { at, stack, output, comma, checkpoint } = state;
  const emit = (token: string) => {
    if (comma) output += ",";
    comma = false;
    output += token;
  };
  const done = () => {
    if (stack) stack = { closer: stack.closer, awaits: "comma", parent: stack.parent };
    checkpoint = { length: output.length, stack };
  };
  const awaiting = (awaits: Awaits) => {
    if (stack) stack = { closer: stack.closer, awaits, parent: stack.parent };
  };
  while (at < end) {
    const char = text[at];
    if (isSpace(char)) {
      at += 1;
      continue;
    }
    const resume: WalkState = { at, stack, output, comma, checkpoint };
    const ended = (ending: Ending) => {
      Object.assign(state, { at, stack, output, comma, checkpoint });
      return { ending, resume };
    };
    if (char === "{" || char === "[") {
      built.opened(char === "[");
      emit(char);
      stack = { closer: char === "{" ? "}" : "]", awaits: char === "{" ? "key" : "value", parent: stack };
      checkpoint = { length: output.length, stack };
      at += 1;
    } else if (char === "}" || char === "]") {
      comma = false;
      built.closedOne(char === "]");
      if (!stack) return ended({ kind: "closed" });
      stack = stack.parent;
      output += char;
      done();
      at += 1;
      if (!stack) return ended({ kind: "closed" });
    } else if (char === ",") {
      built.comma();
      if (stack) awaiting(stack.closer === "}" ? "key" : "value");
      comma = true;
      at += 1;
    } else if (char === ":") {
      built.colon();
      awaiting("value");
      output += ":";
      at += 1;
    } else if (char === '"') {
      let scan = at + 1;
      let clean = -1;
      while (scan < end) {
        const inner = text[scan];
        if (inner === '"') break;
        if (inner === "\\") {
          const width = text[scan + 1] === "u" ? 6 : 2;
          if (scan + width > end) {
            clean = scan;
            break;
          }
          scan += width;
        } else {
          scan += 1;
        }
      }
      const isKey = stack !== null && stack.closer === "}" && stack.awaits === "key";
      if (scan >= end || clean >= 0) {
        if (isKey) return ended({ kind: "cut" });
        const cut = text.slice(at, clean >= 0 ? clean : end);
        return ended({ kind: "value", text: (comma ? output + "," : output) + cut + '"' + closersOf(stack), cut: cut + '"' });
      }
      const token = text.slice(at, scan + 1);
      built.text(token);
      emit(token);
      if (isKey) awaiting("colon");
      else done();
      at = scan + 1;
    } else {
      let scan = at;
      while (scan < end) {
        const inner = text[scan];
        if (isSpace(inner) || inner === "," || inner === "]" || inner === "}") break;
        scan += 1;
      }
      if (scan >= end) return ended({ kind: "cut" });
      const token = text.slice(at, scan);
      built.scalar(token);
      emit(token);
      done();
      at = scan;
    }
  }
  Object.assign(state, { at, stack, output, comma, checkpoint });
  return { ending: { kind: "cut" }, resume: { at, stack, output, comma, checkpoint } };
}

function outcomeOf(ending: Ending, state: WalkState, built: Built): Outcome {
  const made = built.value(ending.kind === "value" ? ending.cut : undefined);
  if (made) return made.value;
  if (ending.kind === "value") return parsed(ending.text);
  const checkpoint = ending.kind === "closed" ? { length: state.output.length, stack: null } : state.checkpoint;
  if (!checkpoint) return NO_VALUE;
  return parsed(state.output.slice(0, checkpoint.length) + closersOf(checkpoint.stack));
}

const START: WalkState = { at: 0, stack: null, output: "", comma: false, checkpoint: null };

/**
 * Reads a cut-off JSON text as far as it is complete: the last complete value wins, a cut key falls
 * back with its comma, a cut string is closed, a number or literal at the very end is dropped (it may
 * still grow), trailing commas are dropped and text after the value is ignored. Undefined when
 * nothing can be read.
 */
export function repairPartialJson(text: string): unknown {
  return new PartialJson().read(text);
}

/**
 * `repairPartialJson` for a text that grows: each reading carries on from the last token the
 * previous walk could not finish, so a streaming fence costs its new text, not the whole fence again.
 */
export class PartialJson {
  private text = "";
  private resume: WalkState = START;
  private built = new Built();
  private closed: { state: WalkState } | null = null;

  read(text: string): unknown {
    const outcome = this.outcome(text);
    return outcome === NO_VALUE ? undefined : outcome;
  }

  private outcome(text: string): Outcome {
    const trimmed = text.trimEnd();
    if (!grewFrom(trimmed, this.text) || this.text === "") {
      this.resume = START;
      this.built = new Built();
      this.closed = null;
    }
    this.text = trimmed;
    // Strict JSON can only succeed where the walk closes its outermost value or meets a bare scalar;
    // an open container can never parse, so the strict parse is skipped while one stays open. A value
    // built and closed is what the strict parse would give, when it succeeds at all.
    if (this.closed) return this.builtOr(text, this.closed.state);
    const state = { ...this.resume };
    const { ending, resume } = walk(trimmed, state, this.built);
    if (ending.kind === "closed") {
      this.closed = { state };
      return this.builtOr(text, state);
    }
    this.resume = resume;
    const topLevel = resume.stack === null && resume.output === "";
    if (topLevel) return this.strictOr(text, outcomeOf(ending, state, this.built));
    return outcomeOf(ending, state, this.built);
  }

  private builtOr(text: string, state: WalkState): Outcome {
    const made = this.built.value();
    return made ? made.value : this.strictOr(text, outcomeOf({ kind: "closed" }, state, this.built));
  }

  private strictOr(text: string, repaired: Outcome): Outcome {
    const strict = parsed(text);
    return strict === NO_VALUE ? repaired : strict;
  }
}
