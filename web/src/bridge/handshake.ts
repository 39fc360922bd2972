import { nodeBridge, outsideBridge } from "./node";
import type { Bridge } from "./types";

/**
 * Hands the shell's bridge script a private node: a detached element made here, carried as the
 * hello's related target. The bridge script answers the first hello of a load only, at once, by
 * writing the web view's label on the node; a hello nobody answers means the page runs outside
 * the shell. The node is never put in the document, so no other script can find it.
 */
export function handshake(win: Window = window): Promise<Bridge> {
  const doc = win.document;
  const node = doc.createElement("tovra-bridge");
  const FocusEventOfWindow = (win as Window & typeof globalThis).FocusEvent;
  doc.dispatchEvent(new FocusEventOfWindow("tovra-bridge-hello", { relatedTarget: node }));
  const label = node.getAttribute("data-label");
  return Promise.resolve(label === null ? outsideBridge() : nodeBridge(node, label));
}
