import { useEffect, useSyncExternalStore } from "react";
import { themeSheet, type Appearance, type Theme } from "./theme";

const DARK = "(prefers-color-scheme: dark)";

function subscribe(change: () => void) {
  if (typeof matchMedia !== "function") return () => undefined;
  const query = matchMedia(DARK);
  query.addEventListener("change", change);
  return () => query.removeEventListener("change", change);
}

/** The system's appearance, watched. */
export function useSystemAppearance(): Appearance {
  return useSyncExternalStore(subscribe, () => (typeof matchMedia === "function" && matchMedia(DARK).matches ? "dark" : "light"));
}

let adopted: CSSStyleSheet | null = null;

/** Shows a theme as the one adopted style sheet and marks the document with its appearance. */
export function useThemeSheet(theme: Theme | null, appearance: Appearance): void {
  const text = theme ? themeSheet(theme) : "";
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", appearance);
  }, [appearance]);
  useEffect(() => {
    if (typeof CSSStyleSheet === "undefined" || !("adoptedStyleSheets" in document)) return;
    const sheet = new CSSStyleSheet();
    try {
      sheet.replaceSync(text);
    } catch {
      return;
    }
    const others = document.adoptedStyleSheets.filter((each) => each !== adopted);
    adopted = sheet;
    document.adoptedStyleSheets = [...others, sheet];
  }, [text]);
}
