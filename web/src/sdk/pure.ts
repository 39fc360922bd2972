import { TEXT_SIZES as SIZES, USUAL_TEXT_SIZE, textSizeOf } from "./text-sizes";
import { isLayoutLink, isViewLink, linkKey, type Link, type ViewLink } from "../layout-format/format";

export { linkKey };
export const TEXT_SIZES: readonly number[] = SIZES;
export { USUAL_TEXT_SIZE, textSizeOf };
export const TEXT_SIZE_KEY = "textSize";
export const KEY_ANYWHERE = "*";
export const KEY_HINTS_KEY = "keyHints";
export const DAY_MS = 86_400_000;

/** One size up (`bigger`) or down, staying at the ends; an unknown size counts as below the first. */
export function stepTextSize(current: unknown, direction: string): number {
  const at = typeof current === "number" ? TEXT_SIZES.indexOf(current) : -1;
  const next = direction === "bigger" ? at + 1 : at - 1;
  return TEXT_SIZES[Math.min(TEXT_SIZES.length - 1, Math.max(0, next))];
}

export const isJsonObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function thrownMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs a function (or awaits a promise) and swallows its failure, giving the fallback for a function. */
export function ignoreFailure<T>(work: (() => T) | Promise<T>, fallback?: T): T | undefined | Promise<T | undefined> {
  if (typeof work !== "function") return work.catch(() => undefined);
  try {
    const result = work();
    if (result instanceof Promise) return result.catch(() => fallback) as Promise<T | undefined>;
    return result;
  } catch {
    return fallback;
  }
}

export function parseViewLink(value: unknown): ViewLink | undefined {
  return isViewLink(value) ? value : undefined;
}

export function parseLinkItem(value: unknown): { title?: string; link: Link } | undefined {
  if (!isJsonObject(value)) return undefined;
  const link = value.link;
  if (!isViewLink(link) && !isLayoutLink(link)) return undefined;
  if (value.title !== undefined && typeof value.title !== "string") return undefined;
  return value.title === undefined ? { link } : { title: value.title, link };
}

export function linkTitle(link: Link, views: ReadonlyArray<{ module: string; view: string; title: string }>): string {
  if ("layout" in link) return link.layout;
  return views.find((entry) => entry.module === link.module && entry.view === link.view)?.title ?? link.view;
}

/** Sorted by position (absent after every number), ties by title in the page's locale order. */
export function inContainerOrder<T extends { position?: number | null; title?: string | null }>(items: readonly T[]): T[] {
  const place = (item: T) => (typeof item.position === "number" ? item.position : Number.POSITIVE_INFINITY);
  return [...items].sort((a, b) => place(a) - place(b) || (a.title ?? "").localeCompare(b.title ?? ""));
}

export function heldFileIn(value: unknown): { name: string; base64: string; media_type: string } | null {
  if (!isJsonObject(value)) return null;
  const { name, base64, media_type } = value;
  return typeof name === "string" && typeof base64 === "string" && typeof media_type === "string" ? { name, base64, media_type } : null;
}

export const helperConnectionName = (module: string, name: string) => `helper-program:${module}/${name}`;

/** Whether a list admits a tool name, or a connection of the same kind (and service, for system). */
export function mayUse(list: readonly unknown[], name: string, connection?: { kind?: string; service?: string }): boolean {
  return list.some((entry) => {
    if (typeof entry === "string") return entry === name;
    if (!connection || !isJsonObject(entry) || entry.kind !== connection.kind) return false;
    return entry.kind !== "system" || entry.service === connection.service;
  });
}

export function toolInWords(name: string): string {
  const words = name.replace(/[_-]+/g, " ").trim();
  return words === "" ? name : words;
}

export function indented(text: string, prefix: string): string {
  return text.replace(/\n/g, `\n${prefix}`);
}

export function pinLabel(version: { release?: string | null; name?: string | null; commit?: string | null }): string {
  return version.release ?? version.name ?? (version.commit ?? "").slice(0, 7);
}

export const CHANGE_KIND_WORDS = Object.freeze({ breaking: "Breaking", new: "New", fix: "Fix" });

type UpdateEntry = { kind?: string; line?: string | null; agents?: unknown; forAgents?: unknown };
export function hasAgentNotes(updates: ReadonlyArray<{ entries?: UpdateEntry[] }>): boolean {
  return updates.some((update) => (update.entries ?? []).some((entry) => (entry.agents ?? entry.forAgents) != null && (entry.agents ?? entry.forAgents) !== ""));
}

export function linesForThePerson(entries: readonly UpdateEntry[]): Array<{ kind: string | undefined; line: string }> {
  return entries.filter((entry) => entry.line !== null && entry.line !== undefined).map((entry) => ({ kind: entry.kind, line: entry.line as string }));
}

export const GOING_OUT = Object.freeze(["create", "update", "delete", "sending"] as const);
export const isLeaving = (row: { pending?: unknown; problem?: unknown }) => row.pending === "delete" && row.problem == null;

export const SOURCED_FIELDS = Object.freeze({
  account: "text",
  source_id: "text",
  pending: "text",
  problem: "text",
  failed_because: "text",
  revision: "integer",
} as const);

export function isSourced(fields: Record<string, unknown> | null | undefined): boolean {
  if (!fields) return false;
  return Object.entries(SOURCED_FIELDS).every(([name, type]) => {
    const given = fields[name];
    return given === type || (isJsonObject(given) && given.type === type);
  });
}

export function sentOver<R extends Record<string, unknown>>(row: R, changes: Record<string, unknown>): { given: Record<string, unknown>; row: R } {
  const given = Object.fromEntries(Object.entries(changes).filter(([, value]) => value !== undefined));
  return { given, row: { ...row, ...given } };
}

export const AGENT_CHOICES = Object.freeze([
  { id: "claude", title: "Claude", usesKey: true, links: ["https://console.anthropic.com/settings/keys", "https://console.anthropic.com/settings/billing", null] },
  { id: "openai", title: "OpenAI", usesKey: true, links: ["https://platform.openai.com/api-keys", "https://platform.openai.com/settings/organization/billing", null] },
  { id: "claude-code", title: "Claude Code", usesKey: false, links: ["https://docs.anthropic.com/en/docs/claude-code/setup", null, null] },
]);
export const EXPERIENCE_RATINGS = Object.freeze([1, 2, 3, 4, 5]);
export const EXPERIENCE_TOPICS = Object.freeze(["aiAgents", "programming"]);
export const FEEDBACK_KINDS = Object.freeze(["bug", "missing", "unclear", "idea"]);
export const FEEDBACK_SENDING = Object.freeze(["ask", "always", "never"]);
export const APP_LOGIN_REDIRECT_URL = "tovra://oauth/callback";
export const REGISTERED_CLIENT_REDIRECT_URL = "http://127.0.0.1:47615/oauth/callback";

type Tone = "neutral" | "accent" | "success" | "warning";
const TASK_WORDS: Record<string, [string, string, Tone]> = {
  queued: ["Waiting its turn.", "Waiting", "neutral"],
  running: ["Working on this now.", "Working", "accent"],
  ok: ["Finished.", "Done", "success"],
  failed: ["This didn't work. You can try again.", "Didn't work", "warning"],
  timed_out: ["This took too long, so it was stopped.", "Took too long", "warning"],
  cancelled: ["This was stopped.", "Stopped", "neutral"],
  interrupted: ["The app closed before this finished.", "Interrupted", "neutral"],
  over_limit: ["Background work reached today's limit, so this stopped. Background work starts again tomorrow.", "Stopped for today", "warning"],
};

export function describeAgentTask(run: { status?: string; outcome?: string; reason?: string | null }) {
  const outcome = run.outcome ?? run.status ?? "queued";
  const [status, shortStatus, tone] = TASK_WORDS[outcome] ?? TASK_WORDS.failed;
  return { status: run.reason || status, shortStatus, tone, unfinished: outcome === "queued" || outcome === "running" };
}
