import { isObject } from "../layout-format/format";

/** A point in the picture's pixels (CSS pixels times the text size). */
export interface PreviewPoint {
  x: number;
  y: number;
}

export type PreviewClick = { text: string } | PreviewPoint;

export const isPoint = (click: PreviewClick): click is PreviewPoint => !("text" in click);

/** What the engine asks a preview to show and do ("shell.preview"). */
export interface PreviewRequest {
  module: string;
  view: string;
  props?: Record<string, unknown>;
  shared?: Record<string, unknown>;
  clicks: PreviewClick[];
  point: PreviewPoint | null;
  times: number[];
  textSize: number | null;
  runMs: number;
}

export const HOVER_MS = 800;
export const ANIMATION_WAIT_MS = 800;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const wait = (value: unknown): value is number => finite(value) && value >= 0;

function pointOf(value: unknown): PreviewPoint | null {
  return isObject(value) && finite(value.x) && finite(value.y) ? { x: value.x, y: value.y } : null;
}

/**
 * Reads the engine's answer. The engine is not trusted: anything that does not have the request's
 * shape is refused with a sentence naming the field.
 */
export function readPreviewRequest(value: unknown): PreviewRequest {
  const answer = value;
  const bad = (what: string) => new Error(`The preview request has no readable ${what}.`);
  if (!isObject(answer)) throw bad("view");
  if (typeof answer.module !== "string" || answer.module === "") throw bad("module");
  if (typeof answer.view !== "string" || answer.view === "") throw bad("view");
  if (answer.props !== undefined && answer.props !== null && !isObject(answer.props)) throw bad("props");
  if (answer.shared !== undefined && answer.shared !== null && !isObject(answer.shared)) throw bad("shared");
  const rawClicks = answer.clicks ?? [];
  if (!Array.isArray(rawClicks)) throw bad("clicks");
  const clicks = rawClicks.map((click): PreviewClick => {
    if (isObject(click) && typeof click.text === "string") return { text: click.text };
    const point = pointOf(click);
    if (!point) throw bad("clicks");
    return point;
  });
  let point: PreviewPoint | null = null;
  if (answer.point !== undefined && answer.point !== null) {
    point = pointOf(answer.point);
    if (!point) throw bad("point");
  }
  const rawTimes = answer.times ?? [];
  if (!Array.isArray(rawTimes) || !rawTimes.every(wait)) throw bad("times");
  const textSize = answer.textSize ?? null;
  if (textSize !== null && !(finite(textSize) && textSize > 0)) throw bad("textSize");
  const runMs = answer.runMs ?? 0;
  if (!wait(runMs)) throw bad("runMs");
  const request: PreviewRequest = { module: answer.module, view: answer.view, clicks, point, times: rawTimes as number[], textSize, runMs };
  if (isObject(answer.props)) request.props = answer.props;
  if (isObject(answer.shared)) request.shared = answer.shared;
  return request;
}

/** Labels compare as NFC text with runs of white space as one blank, trimmed and lower-cased. */
export function normalLabel(text: string): string {
  return text.normalize("NFC").replace(/\s+/gu, " ").trim().toLowerCase();
}

export const nothingToClick = (text: string) => `Nothing to click says "${text.trim()}".`;
export const tooManyToClick = (count: number, text: string) => `${count} things to click say "${text.trim()}": click one at x,y instead.`;
export const nothingAt = (point: PreviewPoint) => `Nothing is at ${point.x},${point.y}: the view is smaller than that.`;

const CONTROL_ROLES = new Set(["button", "link", "menuitem", "menuitemcheckbox", "menuitemradio", "tab", "option", "checkbox", "radio", "switch", "combobox"]);

/** Things a person clicks; `forms` adds inputs, selects, text areas and anything with a tab index. */
function isClickable(element: Element, forms: boolean): boolean {
  const tag = element.tagName.toLowerCase();
  if (tag === "button" || tag === "summary" || tag === "label") return true;
  if (tag === "a" && element.hasAttribute("href")) return true;
  if (CONTROL_ROLES.has((element.getAttribute("role") ?? "").trim().toLowerCase())) return true;
  if (!forms) return false;
  return tag === "input" || tag === "select" || tag === "textarea" || element.hasAttribute("tabindex");
}

/** How the page looks at elements: a test hands in its own, the browser its layout. */
export interface Sight {
  visible(element: Element): boolean;
  centre(element: Element): PreviewPoint;
  at(point: PreviewPoint): Element | null;
}

export const browserSight = (doc: Document): Sight => ({
  visible(element) {
    if (typeof element.checkVisibility === "function" && !element.checkVisibility()) return false;
    const boxes = element.getClientRects();
    return boxes.length !== 1 || boxes[0].width > 1 || boxes[0].height > 1;
  },
  centre(element) {
    const box = element.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  },
  at: (point) => doc.elementFromPoint(point.x, point.y),
});

function labelOf(element: Element): string {
  const aria = element.getAttribute("aria-label");
  if (aria !== null) return aria;
  return element.textContent ?? "";
}

/** Where to act, in CSS pixels, or why there is nothing there. */
export type Found = { element: Element; at: PreviewPoint } | { problem: string };

/** The one element a label names, or the problem: none, or more than one. */
export function findByLabel(body: Element, text: string, sight: Sight): Found {
  const wanted = normalLabel(text);
  const found = new Set<Element>();
  for (const element of body.querySelectorAll("*")) {
    if (normalLabel(labelOf(element)) !== wanted || !sight.visible(element)) continue;
    let target: Element | null = element;
    if (!isClickable(element, true)) {
      target = element.parentElement;
      while (target && !isClickable(target, false)) target = target.parentElement;
    }
    if (target) found.add(target);
  }
  const reached = [...found].filter((candidate) => {
    const hit = sight.at(sight.centre(candidate));
    return hit === null || candidate.contains(hit);
  });
  const innermost = reached.filter((candidate) => !reached.some((other) => other !== candidate && candidate.contains(other)));
  if (innermost.length === 0) return { problem: nothingToClick(text) };
  if (innermost.length > 1) return { problem: tooManyToClick(innermost.length, text) };
  return { element: innermost[0], at: sight.centre(innermost[0]) };
}

/** The element under a point given in picture pixels, or the problem naming the point as given. */
export function findAtPoint(point: PreviewPoint, textSize: number, sight: Sight): Found {
  const at = { x: point.x / textSize, y: point.y / textSize };
  const element = sight.at(at);
  return element ? { element, at } : { problem: nothingAt(point) };
}

const BASE = { bubbles: true, cancelable: true, composed: true };

function pointerEvent(type: string, at: PreviewPoint, buttons: number): Event {
  const init = { ...BASE, clientX: at.x, clientY: at.y, button: 0, buttons, pointerId: 1, pointerType: "mouse", isPrimary: true };
  return typeof PointerEvent === "function" ? new PointerEvent(type, init) : new MouseEvent(type, init);
}

function mouseEvent(type: string, at: PreviewPoint, buttons: number): Event {
  return new MouseEvent(type, { ...BASE, clientX: at.x, clientY: at.y, button: 0, buttons });
}

function canFocus(element: Element): element is HTMLElement {
  if (!("focus" in element)) return false;
  if ((element as HTMLElement).tabIndex >= 0 || element.hasAttribute("tabindex")) return true;
  return element.matches("a[href], button, input, select, textarea, summary, [contenteditable]:not([contenteditable='false'])");
}

/** A primary-button click at a point of an element, as the browser sends one. */
export function clickAt(element: Element, at: PreviewPoint): void {
  element.dispatchEvent(pointerEvent("pointerdown", at, 1));
  element.dispatchEvent(mouseEvent("mousedown", at, 1));
  if (canFocus(element)) element.focus();
  element.dispatchEvent(pointerEvent("pointerup", at, 0));
  element.dispatchEvent(mouseEvent("mouseup", at, 0));
  element.dispatchEvent(mouseEvent("click", at, 0));
}

/** The pointer coming to rest over an element (a hover). */
export function restAt(element: Element, at: PreviewPoint): void {
  for (const type of ["pointerover", "pointerenter", "pointermove"]) element.dispatchEvent(pointerEvent(type, at, 0));
  for (const type of ["mouseover", "mouseenter", "mousemove"]) element.dispatchEvent(mouseEvent(type, at, 0));
}
