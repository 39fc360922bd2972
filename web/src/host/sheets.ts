export interface PageSheet {
  sheet: CSSStyleSheet;
  css: string;
}

const registry: PageSheet[] = [];
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((listener) => listener());

/** Adopts a constructed sheet into the document, listed for own-document frames to copy. */
export function adoptSheet(css: string, doc: Document = document): { replace(css: string): void; drop(): void } {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(css);
  doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
  const entry: PageSheet = { sheet, css };
  registry.push(entry);
  tell();
  return {
    replace(next) {
      sheet.replaceSync(next);
      entry.css = next;
      tell();
    },
    drop() {
      doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((adopted) => adopted !== sheet);
      const at = registry.indexOf(entry);
      if (at >= 0) registry.splice(at, 1);
      tell();
    },
  };
}

export const pageSheets = (): readonly PageSheet[] => registry;

export function watchPageSheets(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** A view's CSS scoped to its hosts; the app's own copies and the person's do not style each other. */
export function scopedCss(module: string, view: string, bundled: boolean, css: string): string {
  const selector = `[data-module="${module}"][data-view="${view}"]${bundled ? "[data-bundled]" : ":not([data-bundled])"}`;
  return `@scope (${selector}) {\n${css}\n}`;
}

interface ViewSheet {
  copies: number;
  css: string;
  sheet: ReturnType<typeof adoptSheet>;
}
const viewSheets = new Map<string, ViewSheet>();

/** Holds the view's sheet while a host shows it; the CSS most recently given wins for all copies. */
export function acquireViewSheet(where: { module: string; view: string; bundled: boolean }, css: string): () => void {
  const key = `${where.bundled ? "bundled:" : ""}${where.module}/${where.view}`;
  let entry = viewSheets.get(key);
  if (entry) {
    entry.copies++;
    if (entry.css !== css) {
      entry.css = css;
      entry.sheet.replace(scopedCss(where.module, where.view, where.bundled, css));
    }
  } else {
    entry = { copies: 1, css, sheet: adoptSheet(scopedCss(where.module, where.view, where.bundled, css)) };
    viewSheets.set(key, entry);
  }
  const held = entry;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    held.copies--;
    if (held.copies === 0) {
      held.sheet.drop();
      if (viewSheets.get(key) === held) viewSheets.delete(key);
    }
  };
}
