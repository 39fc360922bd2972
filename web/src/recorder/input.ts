/** What the input listener needs of a recorder. */
export interface InputSink {
  input(did: string): void;
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "Fn"]);
const SPECIAL_KEYS = new Set(["Enter", "Escape", "Tab", "Backspace", "Delete", " ", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);

const specialName = (key: string) => (key === " " ? "Space" : key);

/** `<module>/<view>` of the nearest view around the element, or "the frame". */
export function whereOf(element: Element | null): string {
  let at: Element | null = element;
  while (at) {
    const found = at.closest("[data-module][data-view]");
    if (found) return `${found.getAttribute("data-module")}/${found.getAttribute("data-view")}`;
    // Inside an own document: go on from the frame element that holds it.
    at = at.ownerDocument.defaultView?.frameElement ?? null;
  }
  return "the frame";
}

/** The key press as the recorder tells it, or null for a press it ignores. Typed text is never told. */
export function describeKey(event: Pick<KeyboardEvent, "key" | "altKey" | "ctrlKey" | "metaKey">): string | null {
  const { key } = event;
  if (MODIFIER_KEYS.has(key)) return null;
  const special = SPECIAL_KEYS.has(key);
  if (event.altKey && !special) return "key a letter";
  if (event.metaKey || event.ctrlKey || event.altKey) {
    const parts: string[] = [];
    if (event.metaKey) parts.push("Meta");
    if (event.ctrlKey) parts.push("Control");
    if (event.altKey) parts.push("Alt");
    parts.push(special ? specialName(key) : key.toLowerCase());
    return `key ${parts.join("+")}`;
  }
  if (special) return `key ${specialName(key)}`;
  return "key a letter";
}

const elementOf = (target: EventTarget | null): Element | null => {
  const node = target as Node | null;
  if (!node || typeof node.nodeType !== "number") return null;
  return node.nodeType === 1 ? (node as Element) : node.parentElement;
};

/** Listens, in the capture phase, for pointer and key presses in a document; gives the way to stop. */
export function watchInput(doc: Document, recorder: InputSink): () => void {
  const onPointer = (event: Event) => recorder.input(`click in ${whereOf(elementOf(event.target))}`);
  const onKey = (event: Event) => {
    const key = event as KeyboardEvent;
    const target = elementOf(key.target);
    if (target?.tagName === "IFRAME") return;
    const did = describeKey(key);
    if (did !== null) recorder.input(`${did} in ${whereOf(target)}`);
  };
  // On the document's window, ahead of the document: the window's key dispatch stops the
  // propagation of the keys it handles there, and those are the presses most worth timing.
  const target: EventTarget = doc.defaultView ?? doc;
  target.addEventListener("pointerdown", onPointer, true);
  target.addEventListener("keydown", onKey, true);
  return () => {
    target.removeEventListener("pointerdown", onPointer, true);
    target.removeEventListener("keydown", onKey, true);
  };
}
