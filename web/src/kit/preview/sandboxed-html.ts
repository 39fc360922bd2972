// Cleaning HTML that the page does not trust (mail bodies, HTML files): nothing that runs, nothing
// that loads, pictures collected so the frame can be handed only the ones it may show.
import DOMPurify, { type DOMPurify as Purifier } from "dompurify";

export interface CleanedHtml {
  /** The cleaned body, still detached. */
  body: HTMLElement;
  sheets: string[];
  pictures: { own: string[]; web: string[]; written: string[] };
}

const REMOVED = ["script", "noscript", "style", "link", "meta", "base", "title", "iframe", "frame", "frameset", "object", "embed", "applet", "video", "audio", "source", "track"];
const URL_ATTRIBUTES = new Set(["src", "srcset", "poster", "background", "href", "xlink:href", "data", "lowsrc", "dynsrc"]);
const KEPT_LINKS = new Set(["http:", "https:", "mailto:", "cid:"]);

/** A reference as kept: trimmed, with a "cid:" scheme in lower case. */
export function pictureReference(text: string): string {
  const trimmed = text.trim();
  return /^cid:/i.test(trimmed) ? `cid:${trimmed.slice(4)}` : trimmed;
}

export type PictureKind = "own" | "web" | "written";
export function pictureKind(reference: string): PictureKind | null {
  const lower = reference.toLowerCase();
  if (lower.startsWith("cid:")) return "own";
  if (lower.startsWith("http://") || lower.startsWith("https://") || lower.startsWith("//")) return "web";
  if (lower.startsWith("data:image/")) return "written";
  return null;
}

/** Every `url(...)` of a sheet or style text: quoted with either quote, or bare. */
export const CSS_URL = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)"'\s]*))\s*\)/gi;

export function cssReferences(css: string): string[] {
  return [...css.matchAll(CSS_URL)].map((match) => pictureReference(match[1] ?? match[2] ?? match[3] ?? ""));
}

/** A link the frame may follow: an in-page anchor, or http, https, mailto or cid read as a URL (tabs and line breaks in the scheme do not hide it). */
function keptHref(value: string): boolean {
  const trimmed = value.trim();
  if (trimmed.startsWith("#")) return true;
  try {
    return KEPT_LINKS.has(new URL(trimmed).protocol);
  } catch {
    return false;
  }
}

const TAG = /<([a-zA-Z][^\s/>]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/g;
const ATTRIBUTE = /([^\s"'>/=]+)(\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?/g;
const SET_ASIDE = "data-ui-";

/**
 * Moves handlers, style attributes and style elements out of the way before parsing. The engine
 * reports a policy violation for each of them even in a document that never runs, so without
 * this every mail with a handler would fill the console. Cleaning does not rely on it.
 */
function setAside(html: string): string {
  return html.replace(TAG, (_tag, name: string, attributes: string) => {
    const lower = name.toLowerCase();
    const renamed = attributes.replace(ATTRIBUTE, (attribute, attributeName: string, value = "") => {
      const key = attributeName.toLowerCase();
      return key === "style" || key.startsWith("on") ? `${SET_ASIDE}${key}${value}` : attribute;
    });
    if (lower === "style") return `<template ${SET_ASIDE}sheet${renamed}>`;
    return `<${name}${renamed}>`;
  }).replace(/<\/style\s*>/gi, "</template>");
}

let collecting: { pictures: string[] } | null = null;
let purifier: Purifier | null = null;

function collect(reference: string) {
  if (collecting && pictureKind(reference) !== null) collecting.pictures.push(reference);
}

function purifierOf(): Purifier {
  if (purifier) return purifier;
  const made = DOMPurify(window);
  made.addHook("beforeSanitizeAttributes", (node) => {
    if (!(node instanceof window.Element)) return;
    for (const attribute of [...node.attributes]) {
      const name = attribute.name.toLowerCase();
      if (name === "src" && node.localName === "img") {
        const reference = pictureReference(attribute.value);
        if (pictureKind(reference)) {
          node.setAttribute("data-picture", reference);
          collect(reference);
        }
      } else if (name === "background") {
        const reference = pictureReference(attribute.value);
        if (pictureKind(reference)) {
          node.setAttribute("data-background", reference);
          collect(reference);
        }
      } else if (name === `${SET_ASIDE}style`) {
        node.setAttribute("data-style", attribute.value);
        cssReferences(attribute.value).forEach(collect);
      }
    }
  });
  made.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName.toLowerCase();
    if (name === "style" || name.startsWith("on") || name.startsWith(SET_ASIDE)) data.keepAttr = false;
    else if (name === "href" && node.localName === "a" && node.namespaceURI === "http://www.w3.org/1999/xhtml") data.keepAttr = keptHref(data.attrValue);
    else if (URL_ATTRIBUTES.has(name)) data.keepAttr = false;
  });
  purifier = made;
  return made;
}

function sheetOf(css: string): string {
  return css.replace(/@import[^;]*;?/gi, "").replace(/@font-face[^}]*\}?/gi, "");
}

function sorted(references: string[]): CleanedHtml["pictures"] {
  const pictures: CleanedHtml["pictures"] = { own: [], web: [], written: [] };
  for (const reference of new Set(references)) {
    const kind = pictureKind(reference);
    if (kind) pictures[kind].push(reference);
  }
  return pictures;
}

/** Cleans an HTML text: no script, handler, form, frame or outside load survives. */
export function sandboxedHtml(html: string): CleanedHtml {
  const text = setAside(String(html ?? "").replace(/<(\/?)form\b/gi, "<$1div"));
  const parsed = new DOMParser().parseFromString(text, "text/html");
  const references: string[] = [];
  const sheets: string[] = [];
  for (const style of parsed.querySelectorAll(`style, template[${SET_ASIDE}sheet]`)) {
    const source = style instanceof HTMLTemplateElement ? style.content.textContent : style.textContent;
    const sheet = sheetOf(source ?? "");
    sheets.push(sheet);
    references.push(...cssReferences(sheet));
    style.remove();
  }
  const purify = purifierOf();
  collecting = { pictures: [] };
  let body: HTMLElement;
  try {
    body = purify.sanitize(parsed.body, {
      RETURN_DOM: true,
      FORBID_TAGS: REMOVED,
      ADD_FORBID_CONTENTS: REMOVED,
      ALLOW_DATA_ATTR: true,
    }) as HTMLElement;
    references.push(...collecting.pictures);
  } finally {
    collecting = null;
  }
  return { body, sheets, pictures: sorted(references) };
}
