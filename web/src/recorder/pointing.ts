/** What the person points at, handed to the builder. */
export interface PointedDraft {
  module: string;
  view: string;
  title: string;
  props: Record<string, unknown>;
  layout: string;
  block: string | null;
  text: string;
  place: string[];
  png: string | null;
}

export const TEXT_LIMIT = 100;
export const LABEL_LIMIT = 40;
export const AREA_MARGIN = 48;
export const MENU_FRAMES = 30;
export const PICTURE_WAIT_MS = 3_000;

const TEXT_INPUT = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';
const MEANINGFUL = "button, a[href], li, tr, td, th, h1, h2, h3, h4, h5, h6, label, img";
const MEANINGFUL_ROLES = new Set(["row", "listitem", "option", "gridcell", "cell", "tab", "button", "link", "menuitem", "checkbox"]);
const VIEW = ".module[data-module], .ui-dialog-origin[data-module]";

const ROLE_BY_TAG: Record<string, string> = {
  LI: "listitem",
  TR: "row",
  TD: "cell",
  UL: "list",
  OL: "list",
  TABLE: "table",
  ARTICLE: "article",
  SECTION: "region",
  NAV: "navigation",
  FORM: "form",
  FIELDSET: "group",
  DIALOG: "dialog",
};
const ROLE_WORDS: Record<string, string> = {
  row: "row",
  listitem: "list item",
  option: "option",
  gridcell: "cell",
  cell: "cell",
  article: "article",
  region: "region",
  group: "group",
  tabpanel: "tab",
  dialog: "dialog",
  list: "list",
  listbox: "list",
  grid: "grid",
  table: "table",
  navigation: "navigation",
  form: "form",
};
const LABELLED_BY_TEXT = new Set(["row", "listitem", "option", "cell", "gridcell"]);

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

/** Cuts a text to `limit` characters on a code-point boundary, ending a cut one with "…". */
export function cutText(text: string, limit: number): string {
  const points = Array.from(text);
  if (points.length <= limit) return text;
  return `${points.slice(0, limit - 1).join("").trimEnd()}…`;
}

/** The element's visible text: nothing inside `[aria-hidden="true"]` or `[hidden]`, pieces joined by blanks. */
export function visibleText(element: Element): string {
  const pieces: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === 3) {
      pieces.push((node as Text).data);
      return;
    }
    if (node.nodeType !== 1) return;
    const at = node as Element;
    if (at.getAttribute("aria-hidden") === "true" || at.hasAttribute("hidden")) return;
    for (let child = at.firstChild; child; child = child.nextSibling) walk(child);
  };
  walk(element);
  return collapse(pieces.join(" "));
}

const ownText = (element: Element) =>
  Array.from(element.childNodes)
    .filter((node) => node.nodeType === 3)
    .some((node) => (node.textContent ?? "").trim() !== "");

const meaningful = (element: Element) => element.matches(MEANINGFUL) || MEANINGFUL_ROLES.has(element.getAttribute("role") ?? "");

/** The element a pointing is about: the target itself when it has text of its own or nothing around is meaningful, else the nearest meaningful one. */
export function pointedElement(target: Element, view: Element): Element {
  if (ownText(target)) return target;
  for (let at: Element | null = target; at && at !== view; at = at.parentElement) if (meaningful(at)) return at;
  return target;
}

function labelOf(element: Element, role: string): string {
  const doc = element.ownerDocument;
  const aria = element.getAttribute("aria-label");
  if (aria !== null && aria.trim() !== "") return cutText(collapse(aria), LABEL_LIMIT);
  const by = element.getAttribute("aria-labelledby");
  if (by) {
    const text = collapse(
      by
        .split(/\s+/)
        .map((id) => doc.getElementById(id))
        .filter((found): found is HTMLElement => found !== null)
        .map((found) => visibleText(found))
        .join(" "),
    );
    if (text !== "") return cutText(text, LABEL_LIMIT);
  }
  if (LABELLED_BY_TEXT.has(role)) return cutText(visibleText(element), LABEL_LIMIT);
  const heading = element.querySelector("h1, h2, h3, h4, h5, h6, legend, caption");
  return heading ? cutText(visibleText(heading), LABEL_LIMIT) : "";
}

/** The landmarks between the element and its view, outermost first, as `<role word> "<label>"`. */
export function placeOf(element: Element, view: Element): string[] {
  const place: string[] = [];
  for (let at = element.parentElement; at && at !== view; at = at.parentElement) {
    const role = at.getAttribute("role") ?? ROLE_BY_TAG[at.tagName];
    const word = role ? ROLE_WORDS[role] : undefined;
    if (!word) continue;
    const label = labelOf(at, role!);
    if (label !== "") place.unshift(`${word} "${label}"`);
  }
  return place;
}

/** The element's rectangle widened by 48 px on every side, cut to the window, in whole pixels. */
export function areaOf(rect: { left: number; top: number; right: number; bottom: number }, width: number, height: number) {
  const left = Math.max(0, Math.floor(rect.left - AREA_MARGIN));
  const top = Math.max(0, Math.floor(rect.top - AREA_MARGIN));
  const right = Math.min(width, Math.ceil(rect.right + AREA_MARGIN));
  const bottom = Math.min(height, Math.ceil(rect.bottom + AREA_MARGIN));
  return { x: Math.min(left, Math.max(0, width - 1)), y: Math.min(top, Math.max(0, height - 1)), width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

/** The view element a target sits in, when pointing there is the builder's business; else null. */
export function pointableView(target: Element, builderModule: string | null): Element | null {
  if (target.closest(TEXT_INPUT)) return null;
  const dialog = target.closest("dialog[open]");
  if (dialog && !dialog.closest(".ui-dialog-layer")) return null;
  const found = target.closest(VIEW);
  if (!found) return null;
  if (builderModule !== null && found.getAttribute("data-module") === builderModule) return null;
  if (found.classList.contains("module")) return found;
  // A dialog the view opened: its host is the view whose drawing the dialog's origin names.
  const drawn = found.getAttribute("data-drawn");
  const host = drawn ? target.ownerDocument.querySelector(`.module[data-drawn="${CSS.escape(drawn)}"]`) : null;
  return host;
}

/** Whether the press was on selected text, when the browser's own menu (copy and the like) is kept. */
export function onSelection(doc: Document, target: Node): boolean {
  const selection = doc.getSelection();
  if (!selection || selection.isCollapsed) return false;
  for (let index = 0; index < selection.rangeCount; index++) if (selection.getRangeAt(index).intersectsNode(target)) return true;
  return false;
}

/** The draft for an element in a view, without its picture yet. */
export function draftOf(element: Element, host: Element, window: { layout: string; viewTitle(module: string, view: string): string }, props: Record<string, unknown>): PointedDraft {
  const module = host.getAttribute("data-module") ?? "";
  const view = host.getAttribute("data-view") ?? "";
  return {
    module,
    view,
    title: window.viewTitle(module, view),
    props,
    layout: window.layout,
    block: host.closest("[data-block]")?.getAttribute("data-block") ?? null,
    text: cutText(visibleText(element), TEXT_LIMIT),
    place: placeOf(element, host),
    png: null,
  };
}

/** Props as data: functions and React elements left out, at any depth. */
export function plainProps(value: unknown): unknown {
  if (typeof value === "function" || typeof value === "symbol") return undefined;
  if (Array.isArray(value)) return value.map(plainProps).filter((entry) => entry !== undefined);
  if (typeof value === "object" && value !== null) {
    if ("$$typeof" in value) return undefined;
    const out: Record<string, unknown> = {};
    for (const [key, entry] of Object.entries(value)) {
      const plain = plainProps(entry);
      if (plain !== undefined) out[key] = plain;
    }
    return out;
  }
  return value;
}

/** The answer of "shell.pictureOf" as base64, or null. */
export function pngOf(answer: unknown): string | null {
  if (typeof answer === "string" && answer !== "") return answer;
  if (typeof answer === "object" && answer !== null) {
    const record = answer as { png?: unknown; base64?: unknown };
    if (typeof record.png === "string") return record.png;
    if (typeof record.base64 === "string") return record.base64;
  }
  return null;
}

// The props each view host was given, by its element, for the drafts.
const shownProps = new WeakMap<Element, () => Record<string, unknown>>();

export function noteViewProps(element: Element, props: () => Record<string, unknown>): void {
  shownProps.set(element, props);
}

export function viewPropsOf(element: Element): Record<string, unknown> {
  return (plainProps(shownProps.get(element)?.() ?? {}) as Record<string, unknown>) ?? {};
}
