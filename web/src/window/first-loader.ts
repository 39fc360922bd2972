// The loader as the window's first paint shows it. Its markup is index.html's own (inside #root,
// which the window replaces once it draws its StartLoader); this sheet places it before the
// page's style sheet is on. The page's policy refuses style elements and attributes, not
// constructed sheets. The mark shows after the same moment as the StartLoader's, so a quick start
// shows nothing; the background is the window's own, which the shell sets from the stored theme.
// Until the page knows that theme the mark is a grey that shows on light and dark alike.
export const FIRST_LOADER_SHEET = `
.shell-loader-first { position: fixed; inset: 0; display: grid; place-items: center; color: #8b8d93; }
:root[data-theme] .shell-loader-first { color: var(--color-foreground, #8b8d93); }
.shell-loader-first > svg { visibility: hidden; animation: shell-loader-first-shows 0s linear 0.3s forwards; }
.shell-loader-first rect { fill: none; stroke: currentColor; stroke-width: 1.5; transform-box: fill-box; transform-origin: center; animation: shell-loader-first-pulse 1.4s ease-in-out infinite alternate; }
@media (prefers-reduced-motion: reduce) { .shell-loader-first rect { animation: none; } }
@keyframes shell-loader-first-shows { to { visibility: visible; } }
@keyframes shell-loader-first-pulse { to { opacity: 0.4; transform: scale(0.96); } }
`;

/** Styles index.html's first loader; an engine without constructed sheets shows it plain for a moment. */
export function styleFirstLoader(doc: Document): void {
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(FIRST_LOADER_SHEET);
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
  } catch {
    // Nothing to do: the window's own loader follows.
  }
}

/** The appearance the window started in, as the shell painted it: the stored one, else the system's. */
export function markAppearance(doc: Document, stored: unknown): void {
  const root = doc.documentElement;
  if (root.hasAttribute("data-theme")) return;
  const dark = stored === "dark" || (stored !== "light" && typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches);
  root.setAttribute("data-theme", dark ? "dark" : "light");
}
