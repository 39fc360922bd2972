import { useCallback } from "react";

export const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex="0"], [role="option"]';

function candidate(area: ParentNode): HTMLElement | undefined {
  const all = [...area.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !element.closest("dialog:not([open]), [inert]"));
  return all.find((element) => element.getAttribute("aria-selected") === "true") ?? all.find((element) => element.tabIndex >= 0) ?? all[0];
}

/**
 * Focuses a block: the selected or first focusable element of its shown view (inside its own
 * document when it has one); else its scroll container, trying again while the content changes.
 * Returns a stop function for the retries.
 */
export function focusBlock(doc: Document, id: string): () => void {
  const block = [...doc.querySelectorAll<HTMLElement>("[data-block]")].find((element) => element.dataset.block === id);
  if (!block) return () => undefined;
  const frame = block.querySelector<HTMLIFrameElement>("iframe.shell-own-document");
  const root: ParentNode & Node = frame?.contentDocument?.body ?? block;
  const area = root.querySelector<HTMLElement>(".shell-view:not([hidden])") ?? (root as HTMLElement);
  const scroll = block.querySelector<HTMLElement>(".shell-block-scroll") ?? block;
  const active = (frame?.contentDocument ?? doc).activeElement;
  if (active && area.contains(active) && active !== area && active !== scroll) return () => undefined;
  const tryFocus = () => {
    const found = candidate(area);
    if (!found) return false;
    found.focus();
    return found.ownerDocument.activeElement === found;
  };
  if (tryFocus()) return () => undefined;
  scroll.focus();
  const watch = new MutationObserver(() => {
    if (doc.activeElement !== scroll) return stop();
    if (tryFocus()) stop();
  });
  const stop = () => {
    watch.disconnect();
    scroll.removeEventListener("focusout", stop);
  };
  watch.observe(area, { childList: true, subtree: true, attributes: true });
  scroll.addEventListener("focusout", stop);
  return stop;
}

/** Focuses a block once the next frame has drawn it. */
export function useFocusBlock(): (id: string | undefined) => void {
  return useCallback((id: string | undefined) => {
    if (!id) return;
    requestAnimationFrame(() => focusBlock(document, id));
  }, []);
}

/** Focuses the block after the one holding focus, round to the first. */
export function focusNextBlock(doc: Document, focus: (id: string | undefined) => void): void {
  // Floating blocks placed with `at` that hold no text and nothing focusable are left out.
  const blocks = [...doc.querySelectorAll<HTMLElement>(".shell-block:not([hidden]), .shell-floating:not([hidden]), .shell-panel:not([hidden])")].filter(
    (block) => !block.classList.contains("shell-floating") || (block.textContent ?? "").trim() !== "" || block.querySelector(FOCUSABLE) !== null,
  );
  if (blocks.length === 0) return;
  const at = blocks.findIndex((block) => block.contains(doc.activeElement));
  focus(blocks[(at + 1) % blocks.length].dataset.block);
}
