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
type Ending = { kind: "cut" } | { kind: "value"; text: string } | { kind: "closed" };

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

const isSpace = (char: string) => char === " " || char === "\n" || char === "\r" || char === "\t";

/**
 * Walks from `state` to the end of `text`. Gives how the walk ended and leaves in `resume` the state
 * at the start of the token that ended it, so a longer text can carry on from there.
 */
function walk(text: string, state: WalkState): { ending: Ending; resume: WalkState } {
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
      emit(char);
      stack = { closer: char === "{" ? "}" : "]", awaits: char === "{" ? "key" : "value", parent: stack };
      checkpoint = { length: output.length, stack };
      at += 1;
    } else if (char === "}" || char === "]") {
      comma = false;
      if (!stack) return ended({ kind: "closed" });
      stack = stack.parent;
      output += char;
      done();
      at += 1;
      if (!stack) return ended({ kind: "closed" });
    } else if (char === ",") {
      if (stack) awaiting(stack.closer === "}" ? "key" : "value");
      comma = true;
      at += 1;
    } else if (char === ":") {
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
        return ended({ kind: "value", text: (comma ? output + "," : output) + cut + '"' + closersOf(stack) });
      }
      emit(text.slice(at, scan + 1));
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
      emit(text.slice(at, scan));
      done();
      at = scan;
    }
  }
  Object.assign(state, { at, stack, output, comma, checkpoint });
  return { ending: { kind: "cut" }, resume: { at, stack, output, comma, checkpoint } };
}

function outcomeOf(ending: Ending, state: WalkState): Outcome {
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
  private closed: { state: WalkState } | null = null;

  read(text: string): unknown {
    const outcome = this.outcome(text);
    return outcome === NO_VALUE ? undefined : outcome;
  }

  private outcome(text: string): Outcome {
    const trimmed = text.trimEnd();
    if (!trimmed.startsWith(this.text) || this.text === "") {
      this.resume = START;
      this.closed = null;
    }
    this.text = trimmed;
    // Strict JSON can only succeed where the walk closes its outermost value or meets a bare scalar;
    // an open container can never parse, so the strict parse is skipped while one stays open.
    if (this.closed) return this.strictOr(text, outcomeOf({ kind: "closed" }, this.closed.state));
    const state = { ...this.resume };
    const { ending, resume } = walk(trimmed, state);
    if (ending.kind === "closed") {
      this.closed = { state };
      return this.strictOr(text, outcomeOf(ending, state));
    }
    this.resume = resume;
    const topLevel = resume.stack === null && resume.output === "";
    if (topLevel) return this.strictOr(text, outcomeOf(ending, state));
    return outcomeOf(ending, state);
  }

  private strictOr(text: string, repaired: Outcome): Outcome {
    const strict = parsed(text);
    return strict === NO_VALUE ? repaired : strict;
  }
}
