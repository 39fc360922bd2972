import { useCallback, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { focusKeyOf } from "./focus-keys";

export interface KeyScopeOptions {
  /** Closes the place; given the element that had focus. */
  close?: (focused: Element | null) => void;
  /** Enter never travels past this scope. */
  bounds?: boolean;
  /** A popup or dialog: Escape closes the topmost one even when focus is elsewhere. */
  layer?: boolean;
  /** Closed by Escape from anywhere in the document when nothing inner took it. */
  outermost?: boolean;
}

const SCOPE_ATTRIBUTE = "data-ui-key-scope";
const options = new WeakMap<Element, { current: KeyScopeOptions }>();
const layers: Element[] = [];
const outermosts: Element[] = [];
const handled = new WeakSet<Event>();
const documentScopes = new Map<Document, number>();

/** Marks a keyboard event as taken, so outer scopes skip it. */
export function markHandled(event: Event): void {
  handled.add(event);
}

export function wasHandled(event: Event): boolean {
  return handled.has(event);
}

export function nearestScope(element: Element | null): Element | null {
  return element?.closest(`[${SCOPE_ATTRIBUTE}]`) ?? null;
}

const INTERACTIVE =
  "textarea, select, button, a[href], summary, [contenteditable]:not([contenteditable='false']), " +
  "input[type=button], input[type=submit], input[type=reset], input[type=image], input[type=file], " +
  "[role=button], [role=link], [role=option], [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], " +
  "[role=tab], [role=switch], [role=checkbox], [role=radio], [role=treeitem]";

function isShown(element: Element): boolean {
  return element.closest("[hidden], [inert], dialog:not([open])") === null;
}

/** The default buttons whose nearest key scope is this one and that are shown. */
export function defaultButtonsOf(scope: Element): HTMLButtonElement[] {
  return Array.from(scope.querySelectorAll<HTMLButtonElement>("[data-ui-default]")).filter(
    (button) => nearestScope(button.parentElement) === scope && isShown(button),
  );
}

function composing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

function topmostLayer(doc: Document): Element | null {
  for (let index = layers.length - 1; index >= 0; index--) {
    if (layers[index].ownerDocument === doc && layers[index].isConnected) return layers[index];
  }
  return null;
}

function closeWith(event: KeyboardEvent, element: Element): boolean {
  const close = options.get(element)?.current.close;
  if (!close) return false;
  markHandled(event);
  event.preventDefault();
  close(element.ownerDocument.activeElement);
  return true;
}

function focusedOf(event: KeyboardEvent, scope: Element): Element | null {
  return event.target instanceof Element ? event.target : scope.ownerDocument.activeElement;
}

function pressAt(event: KeyboardEvent, scope: Element): void {
  const focused = focusedOf(event, scope);
  const inForm = focused?.closest("form");
  const formInside = inForm && inForm !== scope && !inForm.hasAttribute(SCOPE_ATTRIBUTE) && scope.contains(inForm);
  if (event.repeat || formInside || (focused && focused !== scope && focused.closest(INTERACTIVE))) {
    markHandled(event);
    return;
  }
  const defaults = defaultButtonsOf(scope);
  if (defaults.length > 0) {
    markHandled(event);
    event.preventDefault();
    if (defaults.length === 1 && !defaults[0].disabled) defaults[0].click();
    return;
  }
  if (options.get(scope)?.current.bounds) markHandled(event);
}

function atScope(event: KeyboardEvent, scope: Element): void {
  if (wasHandled(event) || composing(event)) return;
  const key = focusKeyOf(event, ["scope.press", "scope.close"]);
  if (key === "scope.press") pressAt(event, scope);
  else if (key === "scope.close" && !event.repeat) {
    const layer = topmostLayer(scope.ownerDocument);
    const focused = focusedOf(event, scope);
    if (layer && !(focused && layer.contains(focused)) && closeWith(event, layer)) return;
    closeWith(event, scope);
  }
}

function atDocument(event: KeyboardEvent): void {
  if (wasHandled(event) || composing(event) || event.repeat) return;
  if (focusKeyOf(event, ["scope.close"]) !== "scope.close") return;
  const doc = (event.currentTarget as Document) ?? document;
  const layer = topmostLayer(doc);
  const focused = event.target instanceof Element ? event.target : doc.activeElement;
  if (layer && !(focused && layer.contains(focused)) && closeWith(event, layer)) return;
  for (let index = outermosts.length - 1; index >= 0; index--) {
    const scope = outermosts[index];
    if (scope.ownerDocument === doc && scope.isConnected && closeWith(event, scope)) return;
  }
}

function register(element: Element, flags: { layer: boolean; outermost: boolean }): () => void {
  element.setAttribute(SCOPE_ATTRIBUTE, "");
  if (flags.layer) layers.push(element);
  if (flags.outermost) outermosts.push(element);
  const doc = element.ownerDocument;
  const count = documentScopes.get(doc) ?? 0;
  if (count === 0) doc.addEventListener("keydown", atDocument);
  documentScopes.set(doc, count + 1);
  return () => {
    element.removeAttribute(SCOPE_ATTRIBUTE);
    const layerAt = layers.indexOf(element);
    if (layerAt >= 0) layers.splice(layerAt, 1);
    const outerAt = outermosts.indexOf(element);
    if (outerAt >= 0) outermosts.splice(outerAt, 1);
    const left = (documentScopes.get(doc) ?? 1) - 1;
    if (left === 0) {
      documentScopes.delete(doc);
      doc.removeEventListener("keydown", atDocument);
    } else documentScopes.set(doc, left);
  };
}

/** Makes an element a key scope: Enter presses its one default button, Escape closes it. */
export function useKeyScope(ref: RefObject<Element | null>, scopeOptions: KeyScopeOptions = {}) {
  const current = useRef(scopeOptions);
  current.current = scopeOptions;
  const layer = scopeOptions.layer === true;
  const outermost = scopeOptions.outermost === true;
  const element = ref.current;
  useEffect(() => {
    const target = ref.current;
    if (!target) return;
    options.set(target, current);
    return register(target, { layer, outermost });
    // The element itself is read through the ref; re-register when it changes.
  }, [ref, element, layer, outermost]);
  return useCallback(
    (event: ReactKeyboardEvent) => {
      const scope = ref.current;
      if (scope) atScope(event.nativeEvent, scope);
    },
    [ref],
  );
}
