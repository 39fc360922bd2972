import "./styles/index.css";
import { begun } from "./window/first-entry";
import { startPage } from "./window/start";
import { loadHostModules } from "./host";

// The first entry has started the bridge and the start values (in a build, from inside index.html).
// The window comes in this same script: the document asks for it ahead of the first entry, so it
// is fetched and compiled while the first entry runs and its commands are on their way, and, being
// a module script, it runs only after the first entry.
performance.mark?.("tovra:index-ran");
// What the views shown first import (the kit, the SDK) and the icon set are asked for now: they
// come while the window starts and draws, and those views find them there.
void loadHostModules().catch(() => undefined);
const styled = showStyleSheet(document);
void begun.bridge.then(async () => {
  await styled;
  startPage(window, begun);
});

/**
 * Turns on the style sheet the document links as "print"; resolves once it has loaded. The sheet's
 * own media list is changed, not the link's: a changed link asks the shell for the file again.
 */
function showStyleSheet(doc: Document): Promise<void> {
  const link = doc.querySelector<HTMLLinkElement>('link[rel="stylesheet"][media="print"]');
  if (!link) return Promise.resolve();
  const show = () => {
    if (link.sheet) link.sheet.media.mediaText = "all";
    else link.media = "all";
  };
  if (link.sheet) {
    show();
    return Promise.resolve();
  }
  return new Promise<void>((resolve) => {
    link.addEventListener("load", () => (show(), resolve()), { once: true });
    link.addEventListener("error", () => (show(), resolve()), { once: true });
  });
}
