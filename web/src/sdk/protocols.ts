import { useCallback, useMemo } from "react";
import { useWords, word } from "../words";
import { dateOf, timeOf } from "../kit/format/times";
import { watchRows } from "../transport";
import { linkKey } from "../layout-format/format";
import { useApp, useCopy, useEngine, useModule, type AppValue } from "./contexts";
import { field, type Field } from "./fields";
import { action } from "./definitions";
import { useConnectorRequests } from "./hooks";
import { linkTitle, parseLinkItem } from "./pure";
import { isRefusalReason } from "../transport";

type ActionContext = {
  sources?: { protocol(options: unknown): Record<string, (context: unknown, input: unknown) => unknown> };
  collection?: (name: string) => { query(query?: unknown): Promise<unknown>; write(writes: unknown[]): Promise<unknown> };
  run?: (name: string, input: unknown) => Promise<unknown>;
  [key: string]: unknown;
};

const nonBlank = (description?: string) => field.text(description).nonEmpty();
const OK = field.group({ ok: field.exactly(true) });
const both = (en: string, sv: string) => ({ en, sv });

/** The actions a data-source module registers; each hands its input to the engine's source machinery. */
export function sourceProtocol(options: { confirming?: boolean; containers?: boolean; outbox?: boolean } & Record<string, unknown>, given: { account: Field; stored?: Field }) {
  const make = (name: string, title: Record<string, string>, input: Record<string, Field>) =>
    action({ title, input, answer: OK }, async (context: ActionContext, value: unknown) => {
      const protocol = context.sources?.protocol(options);
      await protocol?.[name]?.(context, value);
      return { ok: true as const };
    });
  const problem = nonBlank();
  const failedBecause = field.text().orNull();
  const ids = (description: string) => field.list(nonBlank()).atLeast(1).describe(description);
  const actions: Record<string, unknown> = {
    syncFailed: make("syncFailed", both("Note why a source could not fetch an account", "Notera varför en källa inte kunde hämta ett konto"), {
      source: nonBlank(), account: given.account, problem, failed_because: failedBecause,
    }),
    forget: make("forget", both("Forget an account a source no longer has", "Glöm ett konto som en källa inte längre har"), { source: nonBlank(), account: nonBlank() }),
    refuse: make("refuse", both("Say a source could not make a change", "Säg att en källa inte kunde göra en ändring"), {
      source: nonBlank(), id: nonBlank(), revision: field.whole(), problem, failed_because: failedBecause,
    }),
    retry: make("retry", both("Try a refused change again", "Försök med en nekad ändring igen"), { ids: ids("The rows whose refused change this is about.") }),
    undo: make("undo", both("Undo a refused change", "Ångra en nekad ändring"), { ids: ids("The rows whose refused change this is about.") }),
  };
  if (options.confirming) {
    actions.confirm = make("confirm", both("Say a source made a change, with what it stored", "Säg att en källa gjorde en ändring, med vad den sparade"), {
      source: nonBlank(), id: nonBlank(), revision: field.whole(),
      stored: (given.stored ?? field.json()).orNull().describe("What the service keeps now; null when it is gone there."),
    });
  }
  if (options.containers) {
    actions.setDefault = make("setDefault", both("Choose where new ones go when none is named", "Välj vart nya hamnar när ingen anges"), { id: field.text().orNull().describe("null takes the mark away.") });
    actions.setOrder = make("setOrder", both("Put them in an order", "Ställ dem i en ordning"), { ids: field.list(nonBlank()).describe("In the order wanted. Those left out come after, by title.") });
  }
  if (options.outbox) {
    actions.sent = make("sent", both("Say how a send went", "Säg hur ett utskick gick"), {
      source: nonBlank(), id: nonBlank(), source_id: field.text().orNull().optional(),
      waits: field.yesNo("true when the service could not be reached, so it waits.").optional(), problem: nonBlank().optional(), failed_because: failedBecause.optional(),
    });
  }
  return actions;
}

/** Deletes every row but the last of each group sharing the key fields; resolves to how many went. */
export async function keepNewest(collection: { query(query?: unknown): Promise<unknown>; write(writes: unknown[]): Promise<unknown> }, keys: string | string[]): Promise<number> {
  const fields = Array.isArray(keys) ? keys : [keys];
  const rows = ((await collection.query({})) ?? []) as Array<Record<string, unknown>>;
  const last = new Map<string, Record<string, unknown>>();
  const groups = new Map<string, Array<Record<string, unknown>>>();
  for (const row of rows) {
    if (fields.some((name) => row[name] === undefined || row[name] === null)) continue;
    const key = JSON.stringify(fields.map((name) => row[name]));
    groups.set(key, [...(groups.get(key) ?? []), row]);
    last.set(key, row);
  }
  const gone = [...groups.values()].flatMap((group) => group.slice(0, -1));
  if (gone.length) await collection.write(gone.map((row) => ({ delete: row.id })));
  return gone.length;
}

/** Words for when a daily limit resets. */
export function whenItResets(time: Date, now: Date = new Date()): string {
  const clock = timeOf(time);
  const midnight = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  const days = Math.round((midnight(time) - midnight(now)) / 86_400_000);
  if (days <= 0) return word("sdk.resets.today", { time: clock });
  if (days === 1) return word("sdk.resets.tomorrow", { time: clock });
  return word("sdk.resets.later", { weekday: dateOf(time, { weekday: "long" }), time: clock });
}

// Naming hubs.
export interface Handle {
  handle: string;
  kind: "email" | "phone" | "id" | null;
  service?: string | null;
}
export interface NameEntry {
  name: string | null;
  someone: string | null;
  pictured: boolean;
  named_by: string | null;
}
export type NameBook = Map<string, NameEntry>;

const keyOf = (handle: Handle) => (handle.kind === "id" ? `id\n${handle.service ?? ""}\n${handle.handle}` : `${handle.kind ?? ""}\n\n${handle.handle}`);
const anyKind = (handle: Handle) => `?\n\n${handle.handle}`;

export function put(book: NameBook, handle: Handle, entry: NameEntry, options: { replace?: boolean } = {}): void {
  const keys = handle.kind === "id" ? [keyOf(handle)] : [keyOf(handle), anyKind(handle)];
  for (const key of keys) if (options.replace || !book.has(key)) book.set(key, entry);
}

export function givenIn(book: NameBook, handle: Handle): NameEntry | undefined {
  return book.get(keyOf(handle)) ?? (handle.kind === null ? book.get(anyKind(handle)) : undefined);
}

export function distinctAsked(handles: readonly Handle[]): Handle[] {
  const at = new Map<string, number>();
  const out: Handle[] = [];
  for (const handle of handles) {
    const key = keyOf(handle);
    if (at.has(key)) out[at.get(key) as number] = handle;
    else {
      at.set(key, out.length);
      out.push(handle);
    }
  }
  return out;
}

export const unnamed = (name: string | null): NameEntry => ({ name, someone: null, pictured: false, named_by: null });
export const sameNamed = (a: NameEntry | null | undefined, b: NameEntry | null | undefined) =>
  !!a && !!b && a.name === b.name && a.someone === b.someone && a.pictured === b.pictured && a.named_by === b.named_by;
export const isForgotten = (namedBy: string | null | undefined, modulesOn: ReadonlySet<string> | readonly string[]) =>
  !!namedBy && !(modulesOn instanceof Set ? modulesOn.has(namedBy) : (modulesOn as readonly string[]).includes(namedBy));

/** Asks each naming module that is on about the handles; one failing namer only warns. */
export async function askNamers(context: ActionContext, additions: string, handles: readonly Handle[], modulesOn: ReadonlySet<string>) {
  const asked = distinctAsked(handles);
  const book: NameBook = new Map();
  const answered = new Set<string>();
  const rows = ((await context.collection?.(additions).query({ orderBy: "module" })) ?? []) as Array<{ module: string; names?: string | null }>;
  for (const row of rows) {
    if (!modulesOn.has(row.module) || !row.names) continue;
    try {
      const answer = (await context.run?.(row.names, { handles: asked })) as { names?: unknown } | null;
      if (!answer || !Array.isArray(answer.names)) throw new Error("its answer is not { names: [...] }");
      for (const entry of answer.names as Array<Handle & Partial<NameEntry>>) {
        if (typeof entry.handle !== "string" || !["email", "phone", "id", null].includes(entry.kind)) throw new Error("its answer is not { names: [...] }");
      }
      for (const entry of answer.names as Array<Handle & Partial<NameEntry>>) {
        if (!entry.name && !entry.someone) continue;
        put(book, entry, { name: entry.name ?? null, someone: entry.someone ?? null, pictured: entry.pictured === true, named_by: row.module });
      }
      answered.add(row.module);
    } catch (error) {
      console.warn(`${row.names} could not name these people, so they keep the names it gave before:`, error);
    }
  }
  return { book, asked: new Set(asked.map(keyOf)), answered, on: modulesOn };
}

export function namedNow(
  current: NameEntry | null,
  sourceName: string | null,
  handle: Handle,
  asked: { book: NameBook; asked: ReadonlySet<string>; answered: ReadonlySet<string>; on: ReadonlySet<string> },
): NameEntry {
  const now = current && !isForgotten(current.named_by, asked.on) ? current : unnamed(sourceName);
  if (!asked.asked.has(keyOf(handle))) return unnamed(sourceName);
  const found = givenIn(asked.book, handle);
  if (found) return { ...found, name: found.name ?? sourceName };
  if (now.named_by && !asked.answered.has(now.named_by)) return now;
  return unnamed(sourceName);
}

export function namingProtocol(given: {
  additions: string;
  photo?: unknown;
  everyone: (context: ActionContext) => Promise<Handle[]>;
  rename: (context: ActionContext, asked: Awaited<ReturnType<typeof askNamers>>) => Promise<number>;
}) {
  const names = field.text("An action, as module/function, asked with { handles } during each sync and rename, answering { names }.").matching("^[^/]+/[^/]+$").orNull().optional();
  return {
    add: action(
      { title: both("Add a module's names and photos", "Lägg till en moduls namn och foton"), input: { module: nonBlank(), names, photo: field.group({ module: field.text(), view: field.text() }).orNull().optional() }, answer: field.object() },
      async (context: ActionContext, input: { module: string; names?: string | null; photo?: unknown }) => {
        const rows = context.collection?.(given.additions);
        const row = { module: input.module, names: input.names ?? null, photo: input.photo ?? null, updated_at: new Date().toISOString() };
        await rows?.write([{ put: row, on: "module" }]);
        return row;
      },
    ),
    remove: action({ title: both("Take an addition away", "Ta bort ett tillägg"), input: { module: nonBlank() }, answer: field.group({ removed: field.yesNo() }) }, async (context: ActionContext, input: { module: string }) => {
      const removed = await context.collection?.(given.additions).write([{ delete: { module: input.module } }]);
      return { removed: !!removed };
    }),
    rename: action({ title: both("Ask the namers again", "Fråga namngivarna igen"), answer: field.group({ changed: field.whole("How many rows it renamed.") }) }, async (context: ActionContext) => {
      const modulesOn = new Set(((context.modulesOn as string[] | undefined) ?? []) as string[]);
      const asked = await askNamers(context, given.additions, await given.everyone(context), modulesOn);
      return { changed: await given.rename(context, asked) };
    }),
  };
}

// Palette.
export type PaletteFilter = { module: string; entry?: string; action?: string } | { layout: string } | { layouts: true };
export interface PaletteEntry {
  id: string;
  kind: "link" | "action" | "entry" | "layout";
  title: string;
  command: string;
  args?: unknown;
  icon?: string;
  module?: string;
  layout?: string;
  name?: string;
}

export function paletteMatches(entry: PaletteEntry, filter: PaletteFilter): boolean {
  if ("layouts" in filter) return entry.kind === "layout";
  if ("layout" in filter) return entry.kind === "layout" && entry.layout === filter.layout;
  if (entry.module !== filter.module || (entry.kind !== "action" && entry.kind !== "entry")) return false;
  if (filter.entry !== undefined) return entry.kind === "entry" && entry.name === filter.entry;
  if (filter.action !== undefined) return entry.kind === "action" && entry.name === filter.action;
  return true;
}

export function paletteOffers(app: AppValue, options: { items?: unknown[]; without?: PaletteFilter[] } = {}): PaletteEntry[] {
  const entries: PaletteEntry[] = [];
  for (const item of options.items ?? []) {
    const parsed = parseLinkItem(item);
    if (!parsed) continue;
    entries.push({ id: `link:${linkKey(parsed.link)}`, kind: "link", title: parsed.title ?? linkTitle(parsed.link, app.views), command: "link.open", args: parsed.link });
  }
  for (const module of app.modules) {
    for (const offered of module.actions.filter((entry) => entry.palette)) {
      entries.push({ id: `action:${module.id}:${offered.function}`, kind: "action", title: offered.title, command: "module.action", args: { module: module.id, action: offered.function, title: offered.title }, module: module.id, name: offered.function });
    }
    for (const entry of module.palette) {
      entries.push({ id: `entry:${module.id}:${entry.id}`, kind: "entry", title: entry.title, icon: entry.icon, command: entry.command, args: entry.args, module: module.id, name: entry.id });
    }
  }
  for (const layout of app.layouts) {
    if (layout !== app.layout) entries.push({ id: `layout:${layout}`, kind: "layout", title: layout, command: "layout.switch", args: { name: layout }, layout });
  }
  return entries.filter((entry) => !(options.without ?? []).some((filter) => paletteMatches(entry, filter)));
}

// Kit reach.
export type ReachEntry = string | { action: string; description?: string };
const toolName = (module: string, name: string) => `${module}__${name}`.replace(/[^A-Za-z0-9_-]/g, "_").slice(0, 64);

export function useKitReach(allowed: "any" | readonly ReachEntry[]) {
  const app = useApp();
  const module = useModule();
  const transport = useEngine();
  const run = useCallback(
    (name: string, args?: unknown) => {
      const slash = name.indexOf("/");
      const target = slash < 0 ? { module, action: name } : { module: name.slice(0, slash), action: name.slice(slash + 1) };
      if (allowed !== "any") {
        const fits = allowed.some((entry) => {
          const text = typeof entry === "string" ? entry : entry.action;
          const [entryModule, entryAction] = text.includes("/") ? text.split("/", 2) : [module, text];
          return (entryModule === target.module && entryAction === target.action) || toolName(entryModule, entryAction) === name;
        });
        if (!fits) return Promise.reject(new Error(`${name} is not among the actions given here`));
      }
      return app.runAction(target.module, target.action, args);
    },
    [allowed, app, module],
  );
  const watch = useCallback(
    (query: { from: string; where?: unknown; orderBy?: unknown; limit?: number }, onRows: (rows: unknown[]) => void, onError: (error: unknown) => void) => {
      const slash = query.from.indexOf("/");
      const where = slash < 0 ? { module, collection: query.from } : { module: query.from.slice(0, slash), collection: query.from.slice(slash + 1) };
      return watchRows(transport, { ...where, query: { where: query.where, orderBy: query.orderBy, limit: query.limit } }, { onSnapshot: onRows, onChange: onRows, onError });
    },
    [module, transport],
  );
  const nothing = allowed !== "any" && allowed.length === 0;
  return useMemo(() => ({ parts: app.parts, watch, ...(nothing ? {} : { run }) }), [app.parts, watch, run, nothing]);
}

/** A kit fence for a parts view, with {copy} and {prop} filled, and reach for any action. */
export function usePartsView(value: unknown, props: Record<string, unknown> = {}) {
  const copy = useCopy();
  const reach = useKitReach("any");
  const fence = useMemo(() => {
    const fill = (item: unknown): unknown => {
      if (Array.isArray(item)) return item.map(fill).filter((entry) => entry !== undefined);
      if (typeof item !== "object" || item === null) return item;
      const entries = Object.entries(item);
      if (entries.length === 1 && entries[0][0] === "copy" && typeof entries[0][1] === "string") return copy(entries[0][1]);
      if (entries.length === 1 && entries[0][0] === "prop" && typeof entries[0][1] === "string") return props[entries[0][1]];
      return Object.fromEntries(entries.map(([key, member]) => [key, fill(member)]).filter(([, member]) => member !== undefined));
    };
    const filled = fill(value);
    return filled === undefined ? "[]" : JSON.stringify(filled);
  }, [value, props, copy]);
  return { fence, reach };
}

const WAITING_WORDS: Record<string, string> = {
  needs_key: "sdk.waiting.key",
  key_prompt_open: "sdk.waiting.keyPrompt",
  needs_login: "sdk.waiting.login",
  offline: "sdk.waiting.network",
  not_allowed_by_system: "sdk.waiting.permission",
  program_not_allowed: "sdk.waiting.program",
};

/** What a sourced row waits for, and the button that helps. */
export function useWaitingFor() {
  const app = useApp();
  const transport = useEngine();
  const requests = useConnectorRequests().requests as ReadonlyArray<{ connector?: string }>;
  return useCallback(
    (row: { title?: string | null; source_id?: string | null; failed_because?: string | null }) => {
      const reason = isRefusalReason(row.failed_because) ? row.failed_because : null;
      const key = reason ? WAITING_WORDS[reason] : undefined;
      if (!key) return null;
      const says = word(key, { account: row.title ?? "" });
      if (reason === "key_prompt_open" || reason === "offline" || !row.source_id) return { says, open: null };
      const name = row.source_id;
      if (requests.some((request) => request.connector === name)) {
        return { says, open: { label: word("sdk.waiting.answer"), run: () => transport.call("connectorRequests.open", { connector: name }).catch(() => console.error("The question could not open.")) } };
      }
      if (app.provider("connectors")) return { says, open: { label: word("sdk.waiting.showConnection"), run: () => app.run("connector.show", { name }) } };
      return { says, open: null };
    },
    [app, transport, requests],
  );
}

/** The options and handlers of a theme picker. */
export function useThemeChooser(appearance: "light" | "dark") {
  const say = useWords();
  const app = useApp();
  const choice = app.themeChoice;
  const pair = typeof choice === "object" && choice !== null ? (choice as { light: string; dark: string }) : { light: "light", dark: "dark" };
  const byName = new Map(app.themes.map((theme) => [theme.name, theme]));
  // "System" stays a choice once a theme is picked, so the person can go back to following the
  // desktop. It looks like the pair's themes, or like the page's own colours where one is missing.
  const looks = (["light", "dark"] as const).map((side) => {
    const theme = byName.get(pair[side]);
    return theme ? { appearance: theme.appearance, colors: theme.colors } : { appearance: side, colors: {} };
  });
  const rank = (name: string) => (name === "dark" ? 0 : name === "light" ? 1 : 2);
  const sorted = [...app.themes].sort((a, b) => rank(a.name) - rank(b.name) || a.name.localeCompare(b.name));
  const label = (name: string) => {
    const words = name.replace(/[-_]+/g, " ");
    return words.charAt(0).toUpperCase() + words.slice(1);
  };
  const options = [
    { id: "system/", label: say("sdk.theme.system"), looks },
    ...sorted.map((theme) => ({ id: theme.name, label: label(theme.name), looks: [{ appearance: theme.appearance, colors: theme.colors }] })),
  ];
  const value = typeof choice === "string" ? choice : "system/";
  return {
    options,
    value,
    disabled: app.themeSetByLayout,
    preview: (id?: string) => {
      const name = id === "system/" ? (byName.has(pair[appearance]) ? pair[appearance] : undefined) : id;
      return app.run("theme.preview", name === undefined ? {} : { name });
    },
    change: (id: string) => (id === "system/" ? app.run("theme.followSystem") : app.run("theme.switch", { name: id })),
  };
}

