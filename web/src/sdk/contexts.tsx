import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { CommandOwner, ModuleCommands } from "./command-registry";
import type { Link, ViewLink } from "../layout-format/format";
import type { AnswerCache, EngineTransport } from "../transport";
import { fillWord, type Words } from "../words";
import { UnderConstructionContext } from "../kit/layout-pieces/frames";

export const NOT_MOUNTED = "A module view must be mounted by the app.";

export interface AppModule {
  id: string;
  name: string;
  troubled: boolean;
  connectors: unknown[];
  settings: unknown;
  conversations: unknown;
  actions: Array<{ function: string; title: string; palette?: boolean }>;
  palette: Array<{ id: string; title: string; icon?: string; command: string; args?: unknown }>;
  forkOf?: string | null;
}

export interface AppView {
  module: string;
  view: string;
  title: string;
  description: string;
  troubled: boolean;
  provides: string[];
}

/** What the window gives every view: modules, layouts, themes, commands and shared values. */
export interface AppValue {
  language: string;
  copyOf(module: string): Words;
  modules: AppModule[];
  views: AppView[];
  parts: unknown[];
  layout: string;
  layouts: string[];
  theme: string | null;
  themes: Array<{ name: string; appearance: string; colors: unknown }>;
  themeChoice: unknown;
  themeSetByLayout: boolean;
  commands: ReadonlyArray<{ name: string; description: string }>;
  blocks: Array<{ id: string; shows: { module: string; view: string } | null }>;
  provider(service: string): { module: string; view: string } | null;
  engine: { status: string; connected: boolean };
  keys: unknown[];
  blockHidden(id: string): boolean;
  run(command: string, args?: unknown): void;
  runEntry(entry: { command: string; args?: unknown; title?: string }): void;
  runAction(module: string, action: string, args?: unknown): Promise<unknown>;
  answers: AnswerCache;
  shared(key: string): unknown;
  setShared(key: string, value: unknown): void;
  watchShared(key: string, listener: (value: unknown) => void): () => void;
  /** The registry module commands are registered in. */
  moduleCommands: ModuleCommands;
  /** The builder is changing this module (or one it uses) now. */
  underConstruction(module: string): boolean;
}

export interface ModuleValue {
  module: string;
  transport: EngineTransport;
}

export const ModuleContext = createContext<ModuleValue | null>(null);
export const AppContext = createContext<AppValue | null>(null);
export const TargetLinkContext = createContext<Link | null>(null);
export const CommandOwnerContext = createContext<CommandOwner | null>(null);
export { UnderConstructionContext };

export function useModule(): string {
  const value = useContext(ModuleContext);
  if (!value) throw new Error(NOT_MOUNTED);
  return value.module;
}

export function useModuleValue(): ModuleValue {
  const value = useContext(ModuleContext);
  if (!value) throw new Error(NOT_MOUNTED);
  return value;
}

export function useApp(): AppValue {
  const value = useContext(AppContext);
  if (!value) throw new Error(NOT_MOUNTED);
  return value;
}

export function useEngine(): EngineTransport {
  return useModuleValue().transport;
}

export function useTargetLink(): Link | null {
  return useContext(TargetLinkContext);
}

export function useProvider(service: string): { module: string; view: string } | null {
  return useApp().provider(service);
}

export function useUnderConstruction(): boolean {
  return useContext(UnderConstructionContext)?.building ?? false;
}

/** A shared value and its setter; re-renders when that key changes. */
export function useShared<T = unknown>(key: string, fallback: T): [T, (value: T) => void] {
  const app = useApp();
  const subscribe = useCallback((tell: () => void) => app.watchShared(key, tell), [app, key]);
  const value = useSyncExternalStore(subscribe, () => app.shared(key));
  const set = useCallback((next: T) => app.setShared(key, next), [app, key]);
  return [(value === undefined ? fallback : value) as T, set];
}

/** Registers `<module>.<name>` while the view is mounted; the latest handler always runs. */
export function useCommand(name: string, handler: (args: unknown, owner: CommandOwner) => unknown): void {
  const app = useApp();
  const owner = useContext(CommandOwnerContext);
  if (!owner) throw new Error(NOT_MOUNTED);
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  const registry = app.moduleCommands;
  useEffect(() => registry.register(owner, name, (args, who) => latest.current(args, who)), [registry, owner, name]);
}

/** The word function of a module (this one by default). */
export function useCopy(module?: string): (key: string, params?: Record<string, unknown>) => string {
  const app = useApp();
  const own = useContext(ModuleContext)?.module;
  const id = module ?? own;
  if (id === undefined) throw new Error(NOT_MOUNTED);
  return useMemo(() => {
    const words = app.copyOf(id);
    return (key: string, params?: Record<string, unknown>) => fillWord(words, key, params, app.language);
  }, [app, id]);
}

export function useCopyOf(): (module: string) => (key: string, params?: Record<string, unknown>) => string {
  const app = useApp();
  return useCallback(
    (module: string) => {
      const words = app.copyOf(module);
      return (key: string, params?: Record<string, unknown>) => fillWord(words, key, params, app.language);
    },
    [app],
  );
}

function viewExists(app: AppValue, link: ViewLink): boolean {
  return app.views.some((view) => view.module === link.module && view.view === link.view);
}

/** A checker that gives a view link only when its module is on and has that view. */
export function useWorkingView(): (value: unknown) => ViewLink | null {
  const app = useApp();
  return useCallback(
    (value: unknown) => {
      if (typeof value !== "object" || value === null) return null;
      const link = value as ViewLink;
      if (typeof link.module !== "string" || typeof link.view !== "string") return null;
      return app.modules.some((module) => module.id === link.module) && viewExists(app, link) ? link : null;
    },
    [app],
  );
}

/** Per module of the entries, the view it adds, when that view exists and is not troubled. */
export function useAddedViews(entries: ReadonlyArray<{ module: string; view: ViewLink }>): Map<string, ViewLink> {
  const app = useApp();
  return useMemo(() => {
    const added = new Map<string, ViewLink>();
    for (const entry of entries) {
      if (!app.modules.some((module) => module.id === entry.module)) continue;
      const target = app.views.find((view) => view.module === entry.view?.module && view.view === entry.view?.view);
      if (!target || target.troubled || !app.modules.some((module) => module.id === target.module)) continue;
      added.set(entry.module, entry.view);
    }
    return added;
  }, [app, entries]);
}

/** A list's fold state, kept as a shared value. */
export function useFold(key: string, options: { folded?: boolean; foldName?: string } = {}): [boolean, (folded: boolean) => void] {
  const name = options.foldName ? `${key}.${options.foldName}` : key;
  const [value, set] = useShared<unknown>(name, undefined);
  return [typeof value === "boolean" ? value : (options.folded ?? false), set];
}

