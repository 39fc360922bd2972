// Cleaned HTML shown in a frame that runs nothing and loads nothing but the pictures handed to it.
import { useEffect, useLayoutEffect, useMemo, useRef, type CSSProperties } from "react";
import { cx } from "../classes";
import { CSS_URL, pictureReference, type CleanedHtml } from "./sandboxed-html";

// The frame's own policy, written before any content: nothing runs, only blob pictures load.
const FRAME_DOCUMENT =
  '<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="default-src \'none\'; script-src \'none\'; img-src blob:"></head><body></body></html>';

const BASE_SHEET = `:root { color-scheme: light; background: #fff; }
html, body { margin: 0; }
body { padding: 16px 20px; color: #1d1d1f; font: 14px/1.5 -apple-system, BlinkMacSystemFont, "Helvetica Neue", Helvetica, Arial, sans-serif; overflow-wrap: anywhere; }
img { max-width: 100%; height: auto; }`;
const AUTO_HEIGHT = "html, body { height: auto !important; min-height: 0 !important; }";

/** Frames never grow past this unless asked to: content sized to the window would otherwise grow without end. */
export const DEFAULT_MAX_HEIGHT = 20_000;
const REPEATED_GROWTH = 4;

/** A `data:` picture as bytes and media type; undefined when it cannot be decoded. */
export function decodeDataUrl(reference: string): Blob | undefined {
  const comma = reference.indexOf(",");
  if (!reference.toLowerCase().startsWith("data:") || comma < 0) return undefined;
  const fields = reference.slice(5, comma).split(";");
  const data = reference.slice(comma + 1);
  try {
    if (fields.slice(1).some((field) => field.trim().toLowerCase() === "base64")) {
      const binary = atob(data.replace(/\s+/g, ""));
      const bytes = new Uint8Array(binary.length);
      for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
      return new Blob([bytes], { type: fields[0] });
    }
    return new Blob([decodeURIComponent(data)], { type: fields[0] });
  } catch {
    return undefined;
  }
}

function useWrittenPictures(written: readonly string[]): Record<string, string> {
  const key = written.join("\n");
  const urls = useMemo(() => {
    const made: Record<string, string> = {};
    for (const reference of key ? key.split("\n") : []) {
      const blob = decodeDataUrl(reference);
      if (blob) made[reference] = URL.createObjectURL(blob);
    }
    return made;
  }, [key]);
  useEffect(() => () => Object.values(urls).forEach((url) => URL.revokeObjectURL(url)), [urls]);
  return urls;
}

function withShownUrls(css: string, shown: Record<string, string>): string {
  return css.replace(CSS_URL, (_, double?: string, single?: string, bare?: string) => {
    const url = shown[pictureReference(double ?? single ?? bare ?? "")];
    return url ? `url("${url}")` : "none";
  });
}

/** Makes the frame ready and draws the page into it; gives the way to stop watching it. */
function drawInto(frame: HTMLIFrameElement, page: CleanedHtml, shown: Record<string, string>, maxHeight: number, onLink: (href: string) => void): (() => void) | undefined {
  const doc = frame.contentDocument;
  const view = doc?.defaultView as (Window & typeof globalThis) | null | undefined;
  if (!doc || !view) return undefined;
  if (!doc.doctype) {
    doc.open();
    doc.write(FRAME_DOCUMENT);
    doc.close();
  }
  const body = doc.importNode(page.body, true) as HTMLElement;
  for (const element of [body, ...body.querySelectorAll<HTMLElement>("[data-picture], [data-background], [data-style]")]) {
    const picture = element.getAttribute("data-picture");
    if (picture !== null && shown[picture]) element.setAttribute("src", shown[picture]);
    const background = element.getAttribute("data-background");
    if (background !== null && shown[background]) element.setAttribute("background", shown[background]);
    const style = element.getAttribute("data-style");
    // The policy blocks style attributes; styles set through the object model are not.
    if (style !== null) element.style.cssText = withShownUrls(style, shown);
  }
  body.style.removeProperty("height");
  body.style.removeProperty("min-height");
  doc.documentElement.style.removeProperty("height");
  doc.documentElement.style.removeProperty("min-height");
  doc.body.replaceWith(body);
  const texts = [BASE_SHEET, ...page.sheets.map((sheet) => withShownUrls(sheet, shown)), AUTO_HEIGHT];
  try {
    // Sheets are made in the frame's own window: a sheet of another document cannot be adopted.
    doc.adoptedStyleSheets = texts.map((text) => {
      const sheet = new view.CSSStyleSheet();
      sheet.replaceSync(text);
      return sheet;
    });
  } catch {
    doc.adoptedStyleSheets = [];
  }

  let last = 0;
  let lastGrowth = 0;
  let repeats = 0;
  const fit = () => {
    const wanted = Math.max(1, Math.min(Math.ceil(doc.documentElement.scrollHeight || doc.documentElement.getBoundingClientRect().height), maxHeight));
    const growth = wanted - last;
    if (growth > 0 && growth === lastGrowth) repeats += 1;
    else if (growth !== 0) repeats = 0;
    // Content sized to the frame grows by the same step each time it is fitted: stop following it.
    if (repeats >= REPEATED_GROWTH && growth > 0) return;
    lastGrowth = growth;
    if (growth === 0) return;
    last = wanted;
    frame.style.height = `${wanted}px`;
  };
  fit();
  const observer = view.ResizeObserver ? new view.ResizeObserver(fit) : null;
  observer?.observe(doc.documentElement);
  // Every activation of a link is cancelled, a middle click's too, or the frame itself would follow it.
  const click = (event: MouseEvent) => {
    const target = event.target as Element | null;
    const link = target?.closest?.("a[href]");
    if (!link) return;
    event.preventDefault();
    if (event.type === "auxclick" && event.button !== 1) return;
    const href = (link.getAttribute("href") ?? "").trim();
    if (/^(https?|mailto):/i.test(href)) onLink(href);
  };
  doc.addEventListener("click", click);
  doc.addEventListener("auxclick", click);
  return () => {
    observer?.disconnect();
    doc.removeEventListener("click", click);
    doc.removeEventListener("auxclick", click);
  };
}

export interface SandboxedPageProps {
  page: CleanedHtml;
  title?: string;
  shown?: Record<string, string>;
  maxHeight?: number;
  onLink?: (href: string) => void;
  className?: string;
  style?: CSSProperties;
}

const NO_PICTURES: Record<string, string> = {};

/** A cleaned page in a sandboxed frame as tall as its content. */
export function SandboxedPage({ page, title, shown = NO_PICTURES, maxHeight = DEFAULT_MAX_HEIGHT, onLink, className, style }: SandboxedPageProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const written = useWrittenPictures(page.pictures.written);
  const urls = useMemo(() => ({ ...written, ...shown }), [written, shown]);
  const link = useRef(onLink);
  useLayoutEffect(() => {
    link.current = onLink;
  });
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    let stop = drawInto(element, page, urls, maxHeight, (href) => link.current?.(href));
    // Some engines replace the first blank document when the frame loads: draw again into the new one.
    const load = () => {
      if (element.contentDocument?.doctype) return;
      stop?.();
      stop = drawInto(element, page, urls, maxHeight, (href) => link.current?.(href));
    };
    element.addEventListener("load", load);
    return () => {
      element.removeEventListener("load", load);
      stop?.();
    };
  }, [page, urls, maxHeight]);
  return (
    <iframe
      ref={frame}
      className={cx("ui-sandboxed-page", className)}
      style={style}
      title={title}
      sandbox="allow-same-origin allow-scripts"
      referrerPolicy="no-referrer"
    />
  );
}
