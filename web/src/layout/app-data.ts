import type { CommandReach } from "../kit/contexts";
import type { FailingJob, ModuleState } from "../host";
import { bindingReader, bindingsOf, commandIdentity, keyHints, keySources, listedKeys, type Binding, type KeyAction, type ListedKey, type SourceInputs } from "../keys";
import type { AppModule } from "../sdk/contexts";
import { localText, type LocalText } from "../words";

type Say = (key: string, params?: Record<string, unknown>) => string;
/** A module's word from the language payload, when the payload has a text for that key. */
export type PayloadWord = (module: string, key: string) => string | undefined;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** The payload's word when it is a text, else the fallback title picked along the language chain. */
export function translated(word: string | undefined, fallback: unknown, language: string): string {
  if (typeof word === "string") return word;
  if (typeof fallback === "string") return fallback;
  return isObject(fallback) ? localText(fallback as LocalText, language) : "";
}

/** Jobs of a module that fail or whose last run timed out, from the engine's job list. */
/** Whether the engine's job list shows the job running or waiting to run. */
export function jobBusy(jobs: readonly unknown[], module: string, job: string): boolean {
  return jobs.some((entry) => {
    if (!isObject(entry) || entry.module !== module || entry.job !== job) return false;
    const state = entry.status ?? entry.state;
    return state === "running" || state === "queued";
  });
}

export function failingJobsOf(module: string, jobs: readonly unknown[]): FailingJob[] {
  const failing: FailingJob[] = [];
  for (const job of jobs) {
    if (!isObject(job) || job.module !== module || typeof job.job !== "string") continue;
    const failures = typeof job.consecutiveFailures === "number" ? job.consecutiveFailures : 0;
    if (failures <= 0 && job.lastOutcome !== "timed_out") continue;
    failing.push({
      job: job.job,
      consecutiveFailures: failures,
      lastOutcome: typeof job.lastOutcome === "string" ? job.lastOutcome : "",
      lastError: typeof job.lastError === "string" ? job.lastError : null,
      lastRunAt: typeof job.lastRunAt === "string" ? job.lastRunAt : null,
    });
  }
  return failing;
}

export function isTroubled(module: ModuleState, jobs: readonly unknown[]): boolean {
  return (module.issues ?? []).length > 0 || (module.missingConnectors ?? []).length > 0 || failingJobsOf(module.id, jobs).length > 0;
}

/** The app context's modules: enabled ones, with actions and palette entries in the person's words. */
export function appModules(modules: readonly ModuleState[], language: string, word: PayloadWord, nameOf: (module: ModuleState) => string, jobs: readonly unknown[]): AppModule[] {
  return modules
    .filter((module) => !module.off)
    .map((module) => {
      const build = module.build ?? {};
      const actions = Object.entries(isObject(build.actions) ? build.actions : {}).map(([fn, definition]) => {
        const entry: AppModule["actions"][number] = { function: fn, title: translated(word(module.id, `actions.${fn}.title`), isObject(definition) ? definition.title : undefined, language) || fn };
        if (isObject(definition) && definition.palette === true) entry.palette = true;
        return entry;
      });
      const palette = (Array.isArray(build.palette) ? build.palette : []).filter(isObject).flatMap((entry) => {
        if (typeof entry.id !== "string" || typeof entry.command !== "string") return [];
        const id = entry.id;
        let args = entry.args;
        if (isObject(args)) {
          args = Object.fromEntries(Object.entries(args).map(([name, value]) => [name, typeof value === "string" ? (word(module.id, `palette.${id}.args.${name}`) ?? value) : value]));
        }
        const out: AppModule["palette"][number] = { id, title: translated(word(module.id, `palette.${id}.title`), entry.title, language) || id, command: entry.command };
        if (typeof entry.icon === "string") out.icon = entry.icon;
        if (args !== undefined) out.args = args;
        return [out];
      });
      return {
        id: module.id,
        name: nameOf(module),
        troubled: isTroubled(module, jobs),
        connectors: Array.isArray(build.connectors) ? build.connectors : [],
        settings: build.settings,
        conversations: build.conversations,
        actions,
        palette,
        forkOf: typeof module.forkOf === "string" ? module.forkOf : null,
      };
    });
}

export interface OfferedPart {
  type: string;
  description: string;
  props: Record<string, string>;
  shows: { module: string; view: string };
  fixed: Record<string, unknown>;
}

/** Kit parts the enabled modules offer: each part whose view exists and that the module has not turned off. */
export function offeredParts(modules: readonly ModuleState[]): OfferedPart[] {
  const parts: OfferedPart[] = [];
  for (const module of modules) {
    if (module.off || !module.build) continue;
    const off = new Set(Array.isArray(module.partsOff) ? module.partsOff : Array.isArray(module.build.partsOff) ? module.build.partsOff : []);
    const views = module.build.views ?? {};
    for (const [name, part] of Object.entries(isObject(module.build.parts) ? module.build.parts : {})) {
      if (off.has(name) || !isObject(part) || typeof part.view !== "string") continue;
      const view = views[part.view];
      if (!view) continue;
      const declared = (view.props ?? {}) as Record<string, { kind?: string; description?: string }>;
      const listed = Array.isArray(part.props) ? part.props.filter((prop): prop is string => typeof prop === "string") : Object.keys(declared);
      const props: Record<string, string> = {};
      for (const prop of listed) {
        const description = declared[prop];
        if (!description || description.kind === "slot") continue;
        props[prop] = description.kind === "code" ? `${description.description ?? ""} (given only by a view's code)` : (description.description ?? "");
      }
      parts.push({
        type: `${module.id}/${name}`,
        description: typeof part.description === "string" ? part.description : "",
        props,
        shows: { module: module.id, view: part.view },
        fixed: isObject(part.fixed) ? part.fixed : {},
      });
    }
  }
  return parts;
}

export interface KeyTables {
  listed: ListedKey[];
  /** Command identity → key label, for the window and for each module with its own keys.json section. */
  window: Map<string, string>;
  modules: Map<string, Map<string, string>>;
}

/** The listed keys and the key-hint tables, from the key sources as they stand. */
export function keyTables(inputs: Omit<SourceInputs, "focusedModule">, available: (action: KeyAction) => boolean, say: Say, mac: boolean): KeyTables {
  const read = bindingReader(say);
  const listed = listedKeys(keySources(inputs), available, say, read);
  const asBindings = (keys: ListedKey[]): Binding[] => keys.map((entry) => ({ key: entry.key, from: entry.from, action: { command: entry.command, args: entry.args } }));
  const modules = new Map<string, Map<string, string>>();
  for (const section of Object.keys(inputs.keysJson)) {
    if (!section.startsWith("mod:")) continue;
    const id = section.slice(4);
    const own = bindingsOf(keySources({ ...inputs, focusedModule: id }), say, read).filter((binding) => available(binding.action));
    modules.set(id, keyHints(own, mac));
  }
  return { listed, window: keyHints(asBindings(listed), mac), modules };
}

/** What kit buttons read: hints from a table, shown only while asked for, and a way to run. */
export function commandReach(table: Map<string, string>, shown: boolean, run: CommandReach["run"]): CommandReach {
  return { shown, keyOf: (command, args) => table.get(commandIdentity(command, args)), run };
}

/** The views that provide a service: a build's `provides` lists, or a build-less module's `provides` map. */
function candidatesFor(modules: readonly ModuleState[], service: string): Array<{ module: string; view: string }> {
  const found: Array<{ module: string; view: string }> = [];
  for (const module of modules) {
    if (module.off) continue;
    if (module.build) {
      for (const [view, build] of Object.entries(module.build.views ?? {})) {
        if (isObject(build) && Array.isArray(build.provides) && build.provides.includes(service)) found.push({ module: module.id, view });
      }
    } else if (isObject(module.provides)) {
      for (const [view, services] of Object.entries(module.provides)) {
        if (Array.isArray(services) && services.includes(service)) found.push({ module: module.id, view });
      }
    }
  }
  return found;
}

/**
 * The view that provides a service: the first candidate that no other candidate was forked from
 * (a person's fork wins over the app's own view), else the first candidate.
 */
export function providerAmong(modules: readonly ModuleState[], service: string): { module: string; view: string } | null {
  const candidates = candidatesFor(modules, service);
  if (candidates.length === 0) return null;
  const byId = new Map(modules.map((module) => [module.id, module]));
  const key = (link: { module: string; view: string }) => `${link.module}/${link.view}`;
  const origins = new Set<string>();
  for (const candidate of candidates) {
    const seen = new Set([key(candidate)]);
    let at: unknown = byId.get(candidate.module)?.build?.views?.[candidate.view]?.forkedFrom;
    while (isObject(at) && typeof at.module === "string" && typeof at.view === "string") {
      const origin = { module: at.module, view: at.view };
      if (seen.has(key(origin))) break;
      seen.add(key(origin));
      origins.add(key(origin));
      at = byId.get(origin.module)?.build?.views?.[origin.view]?.forkedFrom;
    }
  }
  return candidates.find((candidate) => !origins.has(key(candidate))) ?? candidates[0];
}
