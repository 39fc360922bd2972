import * as React from "react";
import * as ReactDOM from "react-dom";
import * as JsxRuntime from "react/jsx-runtime";
import { loadIconSet } from "../kit/icon";

/** The five host modules view code imports, in the order their specifiers are replaced. */
export const HOST_SPECIFIERS = ["react", "react-dom", "react/jsx-runtime", "@tovra/ui", "@tovra/module-sdk"] as const;
export type HostModules = Record<(typeof HOST_SPECIFIERS)[number], Record<string, unknown>>;

export interface ViewConsole {
  log(...values: unknown[]): void;
  info(...values: unknown[]): void;
  debug(...values: unknown[]): void;
  warn(...values: unknown[]): void;
  error(...values: unknown[]): void;
}

type Globals = typeof globalThis & {
  __tovraHostModules?: HostModules;
  __tovraViewConsoles?: Record<string, ViewConsole>;
};

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

/** One module's shim: a named export per identifier key, and the default. */
export function shimSource(specifier: string, host: Record<string, unknown>): string {
  const from = `globalThis.__tovraHostModules[${JSON.stringify(specifier)}]`;
  const lines = Object.keys(host)
    .filter((key) => key !== "default" && IDENTIFIER.test(key))
    .map((key) => `export const ${key} = ${from}.${key};`);
  lines.push(`export default ${from}.default;`);
  return lines.join("\n");
}

/** Replaces the double-quoted `tovra-host:` specifiers by the shims' addresses; other quotes stay. */
export function rewriteImports(code: string, shims: Readonly<Partial<Record<string, string>>>): string {
  let out = code;
  for (const specifier of HOST_SPECIFIERS) {
    const url = shims[specifier];
    if (url !== undefined) out = out.split(JSON.stringify(`tovra-host:${specifier}`)).join(JSON.stringify(url));
  }
  return out;
}

/** The source text imported for a view: its console first, then its rewritten code. */
export function viewSource(code: string, key: string, shims: Readonly<Partial<Record<string, string>>>): string {
  return `const console = globalThis.__tovraViewConsoles[${JSON.stringify(key)}];\n${rewriteImports(code, shims)}`;
}

const consoles: Record<string, ViewConsole> = {};
const shims: Partial<Record<HostSpecifier, string>> = {};
type HostSpecifier = (typeof HOST_SPECIFIERS)[number];

const withDefault = (namespace: object): Record<string, unknown> => ({ ...namespace, default: namespace });

// React's three come with the window's own script; the kit and the SDK come with the host modules'
// chunk. A view that imports none of those two does not wait for that chunk (a starting view that
// draws with React alone shows as soon as the window has started).
const hostModules: Partial<HostModules> = { react: withDefault(React), "react-dom": withDefault(ReactDOM), "react/jsx-runtime": withDefault(JsxRuntime) };
const CHUNK_SPECIFIERS = ["@tovra/ui", "@tovra/module-sdk"] as const;

let chunkLoading: Promise<void> | null = null;
let hostModulesLoading: Promise<void> | null = null;

/** The host modules served to views (tests set their own). */
export function setHostModules(modules: HostModules): void {
  Object.assign(hostModules, modules);
}

/** The kit and the SDK, once; a failed load is tried again by the next ask. */
function loadHostChunk(): Promise<void> {
  chunkLoading ??= import("./host-modules").then(
    ({ hostModules: made }) => {
      const chunk = made();
      for (const specifier of CHUNK_SPECIFIERS) hostModules[specifier] ??= chunk[specifier];
      performance.mark?.("tovra:host-modules");
    },
    (error: unknown) => {
      chunkLoading = null;
      throw error;
    },
  );
  return chunkLoading;
}

/**
 * Loads the host modules of the kit and the SDK, then the icon set, once; a failed load is tried
 * again by the next ask. The icon set is asked for once the chunk is there: asked side by side,
 * the two came in together, each as late as both (the shell hands a page its files a piece at a
 * time). A view waits for the chunk only: an icon of the set drawn before the set has come is
 * drawn once it comes (the start loader waits for it).
 */
export function loadHostModules(): Promise<void> {
  hostModulesLoading ??= loadHostChunk()
    .then(loadIconSet)
    .catch((error: unknown) => {
      hostModulesLoading = null;
      throw error;
    });
  return hostModulesLoading;
}

/** Whether the code names a host module of the chunk (as rewriting reads it: double-quoted). */
export function needsHostChunk(code: string): boolean {
  return CHUNK_SPECIFIERS.some((specifier) => code.includes(JSON.stringify(`tovra-host:${specifier}`)));
}

function blobUrl(source: string): string {
  return URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
}

/** Imports a module from its source text; the default imports it from a Blob URL revoked once imported. */
export type SourceImporter = (source: string) => Promise<{ default?: unknown }>;

const importFromBlob: SourceImporter = async (source) => {
  const url = blobUrl(source);
  try {
    return (await import(/* @vite-ignore */ url)) as { default?: unknown };
  } finally {
    URL.revokeObjectURL(url);
  }
};

/** The SHA-256 of a text in hex; the text itself where the page has no digest (not a secure context). */
async function sourceKey(source: string): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return source;
  const digest = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(source)));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}

/**
 * View modules by the hash of their source text. A page never lets go of a module it imported, so
 * a view shown again takes the module its source made before rather than importing a copy; a load
 * that failed is not kept, and the next one tries again.
 */
export class ViewModules {
  private readonly made = new Map<string, Promise<ViewComponent>>();

  constructor(private readonly importSource: SourceImporter = importFromBlob) {}

  /** How many modules are kept. */
  get size(): number {
    return this.made.size;
  }

  async component(source: string): Promise<ViewComponent> {
    const key = await sourceKey(source);
    const known = this.made.get(key);
    if (known) return known;
    const made = this.importSource(source).then((loaded) => {
      if (typeof loaded.default !== "function") throw new Error("The view has no default-exported component.");
      return loaded.default as ViewComponent;
    });
    this.made.set(key, made);
    made.catch(() => {
      if (this.made.get(key) === made) this.made.delete(key);
    });
    return made;
  }
}

const viewModules = new ViewModules();

/** The shims of the host modules the page has; each is made once, the first time it is there. */
function ensureShims(): Partial<Record<HostSpecifier, string>> {
  (globalThis as Globals).__tovraHostModules = hostModules as HostModules;
  for (const specifier of HOST_SPECIFIERS) {
    const host = hostModules[specifier];
    if (host && shims[specifier] === undefined) shims[specifier] = blobUrl(shimSource(specifier, host));
  }
  return shims;
}

export type ViewComponent = (props: Record<string, unknown>) => unknown;
export type ViewLoader = (code: string, key: string, console: ViewConsole) => Promise<ViewComponent>;

/** Turns a view build's source into its component; the same source takes the module it made before. */
export const loadModuleView: ViewLoader = async (code, key, console) => {
  if (needsHostChunk(code)) {
    // The icon set is asked for with the chunk; the view does not wait for it.
    loadHostModules().catch(() => undefined);
    await loadHostChunk();
  }
  consoles[key] = console;
  (globalThis as Globals).__tovraViewConsoles = consoles;
  return viewModules.component(viewSource(code, key, ensureShims()));
};
