import "./styles/index.css";
import { begun } from "./window/first-entry";

// The first entry has started the bridge and the start values (in a build, from inside index.html).
// The rest of the page is a chunk of its own, asked for once the bridge is up and the first
// commands are posted, so that fetching and compiling it does not hold those commands up on their
// way to the shell.
const styled = showStyleSheet(document);
void begun.bridge
  .then(() => import("./window/start"))
  .then(async ({ startPage }) => {
    await styled;
    startPage(window, begun);
  });

/** Turns on the style sheet the document links as "print"; resolves once it has loaded. */
function showStyleSheet(doc: Document): Promise<void> {
  const link = doc.querySelector<HTMLLinkElement>('link[rel="stylesheet"][media="print"]');
  if (!link) return Promise.resolve();
  const loaded = link.sheet
    ? Promise.resolve()
    : new Promise<void>((resolve) => {
        link.addEventListener("load", () => resolve(), { once: true });
        link.addEventListener("error", () => resolve(), { once: true });
      });
  link.media = "all";
  return loaded;
}
