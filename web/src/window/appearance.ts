import { useEffect, useRef, useSyncExternalStore } from "react";
import { adoptSheet } from "../host/sheets";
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

/**
 * Shows a theme as one sheet of the page's sheet registry (so own-document frames copy it too) and
 * marks the document with its appearance.
 */
export function useThemeSheet(theme: Theme | null, appearance: Appearance): void {
  const text = theme ? themeSheet(theme) : "";
  const held = useRef<ReturnType<typeof adoptSheet> | null>(null);
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", appearance);
  }, [appearance]);
  useEffect(() => {
    if (typeof CSSStyleSheet === "undefined" || !("adoptedStyleSheets" in document)) return;
    try {
      if (held.current) held.current.replace(text);
      else held.current = adoptSheet(text);
    } catch (error) {
      // The engine's theme text is not ours; one the platform refuses leaves the last one shown.
      console.warn("the theme's style sheet could not be used", error);
    }
  }, [text]);
  useEffect(
    () => () => {
      held.current?.drop();
      held.current = null;
    },
    [],
  );
}
