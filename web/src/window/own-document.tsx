import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { pageSheets, watchPageSheets } from "../host";
import { installGuards } from "./guards";
import { useRecorder } from "../recorder/context";
import { watchInput } from "../recorder/input";

const BASE_SHEET = "html, body { height: 100%; margin: 0; } body.ui-theme { background: transparent; }";
const OPEN_OVERLAYS = "dialog[open], .ui-popup:not([data-leaving]), .ui-popover:not([data-leaving]), :popover-open";

/** A sheet's rules as text, imported sheets inlined inside their layer or media. */
export function sheetText(sheet: CSSStyleSheet): string {
  let rules: CSSRuleList;
  try {
    rules = sheet.cssRules;
  } catch {
    return "";
  }
  const parts: string[] = [];
  for (const rule of Array.from(rules)) {
    if (typeof CSSImportRule !== "undefined" && rule instanceof CSSImportRule && rule.styleSheet) {
      const inner = sheetText(rule.styleSheet);
      const layer = (rule as CSSImportRule & { layerName?: string | null }).layerName;
      const media = rule.media.mediaText;
      if (layer !== null && layer !== undefined) parts.push(`@layer${layer ? ` ${layer}` : ""} {\n${inner}\n}`);
      else if (media) parts.push(`@media ${media} {\n${inner}\n}`);
      else parts.push(inner);
    } else parts.push(rule.cssText);
  }
  return parts.join("\n");
}

/** The window's enabled style and link sheets, then the page registry's sheets: the texts a frame copies. */
export function windowSheetTexts(doc: Document): string[] {
  const texts: string[] = [];
  for (const sheet of Array.from(doc.styleSheets)) {
    const owner = sheet.ownerNode as Element | null;
    if (sheet.disabled || !owner || !owner.matches("style, link[rel='stylesheet']")) continue;
    texts.push(sheetText(sheet as CSSStyleSheet));
  }
  for (const entry of pageSheets()) texts.push(entry.css);
  return texts;
}

function mirrorAttributes(from: Element, to: Element) {
  for (const attribute of Array.from(to.attributes)) if (!from.hasAttribute(attribute.name)) to.removeAttribute(attribute.name);
  for (const attribute of Array.from(from.attributes)) if (to.getAttribute(attribute.name) !== attribute.value) to.setAttribute(attribute.name, attribute.value);
}

/** Draws its children inside an iframe of their own that follows the window's styles, theme and keys. */
export function OwnDocument({ title, children, openOutside }: { title: string; children: ReactNode; openOutside: (url: string) => void }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [body, setBody] = useState<HTMLElement | null>(null);
  const outside = useRef(openOutside);
  outside.current = openOutside;
  const recorder = useRef(useRecorder());

  useEffect(() => {
    const iframe = frame.current;
    if (!iframe) return;
    let undo: Array<() => void> = [];
    let oldBody: HTMLElement | null = null;
    const copies = new Map<string, CSSStyleSheet>();

    const prepare = () => {
      for (const step of undo) step();
      undo = [];
      const doc = iframe.contentDocument;
      const win = iframe.contentWindow;
      if (!doc || !win) return;
      if (!doc.doctype) {
        doc.open();
        doc.write("<!doctype html><html><head></head><body></body></html>");
        doc.close();
      }
      if (oldBody && oldBody.ownerDocument !== doc) doc.documentElement.replaceChild(doc.adoptNode(oldBody), doc.body);
      oldBody = doc.body;
      copies.clear();

      const restyle = () => {
        const texts = [...windowSheetTexts(document), BASE_SHEET];
        const sheets = texts.map((text, at) => {
          const key = `${at}\n${text}`;
          let sheet = copies.get(key);
          if (!sheet) {
            sheet = new (win as unknown as typeof globalThis).CSSStyleSheet();
            sheet.replaceSync(text);
            copies.set(key, sheet);
          }
          return sheet;
        });
        for (const [key, sheet] of copies) if (!sheets.includes(sheet)) copies.delete(key);
        const now = doc.adoptedStyleSheets;
        if (now.length !== sheets.length || now.some((sheet, at) => sheet !== sheets[at])) doc.adoptedStyleSheets = sheets;
      };
      const mirror = () => {
        mirrorAttributes(document.documentElement, doc.documentElement);
        const theme = iframe.parentElement?.closest(".ui-theme");
        if (theme) mirrorAttributes(theme, doc.body);
      };
      restyle();
      mirror();
      const headWatch = new MutationObserver(restyle);
      headWatch.observe(document.head, { childList: true, subtree: true, characterData: true });
      document.head.addEventListener("load", restyle, true);
      const stopSheets = watchPageSheets(restyle);
      const attributeWatch = new MutationObserver(mirror);
      attributeWatch.observe(document.documentElement, { attributes: true });
      const theme = iframe.parentElement?.closest(".ui-theme");
      if (theme) attributeWatch.observe(theme, { attributes: true });

      // Unhandled presses go on to the window's keys through the iframe element.
      const onKey = (event: KeyboardEvent) => {
        if (event.defaultPrevented || event.keyCode === 229 || doc.querySelector(OPEN_OVERLAYS)) return;
        const again = new KeyboardEvent("keydown", {
          key: event.key,
          code: event.code,
          location: event.location,
          repeat: event.repeat,
          ctrlKey: event.ctrlKey,
          altKey: event.altKey,
          shiftKey: event.shiftKey,
          metaKey: event.metaKey,
          bubbles: true,
          cancelable: true,
        });
        if (!iframe.dispatchEvent(again)) event.preventDefault();
      };
      win.addEventListener("keydown", onKey);
      const stopGuards = installGuards(win, { openOutside: (url) => outside.current(url) });
      // The window's recorder hears presses in here too.
      const stopInput = recorder.current ? watchInput(doc, recorder.current) : () => undefined;

      undo = [
        () => headWatch.disconnect(),
        () => document.head.removeEventListener("load", restyle, true),
        stopSheets,
        () => attributeWatch.disconnect(),
        () => win.removeEventListener("keydown", onKey),
        stopGuards,
        stopInput,
      ];
      setBody(doc.body);
    };

    // The frame lays itself out again when it first gets a size, and after the pixel ratio changed while it had none.
    let sized = false;
    let ratio = window.devicePixelRatio;
    const sizes = new ResizeObserver(([entry]) => {
      const has = entry.contentRect.width > 0 && entry.contentRect.height > 0;
      if (has && (!sized || ratio !== window.devicePixelRatio)) {
        const doc = iframe.contentDocument;
        if (doc?.fonts) {
          const face = new FontFace("Tovra Restyle", 'local("Tovra Restyle")');
          doc.fonts.add(face);
          doc.fonts.delete(face);
        }
      }
      if (has) ratio = window.devicePixelRatio;
      sized = has;
    });
    sizes.observe(iframe);

    prepare();
    iframe.addEventListener("load", prepare);
    return () => {
      iframe.removeEventListener("load", prepare);
      sizes.disconnect();
      for (const step of undo) step();
      setBody(null);
    };
  }, []);

  return (
    <>
      <iframe ref={frame} className="shell-own-document" title={title} />
      {body ? createPortal(children, body) : null}
    </>
  );
}
