import { StrictMode, useMemo } from "react";
import { createRoot } from "react-dom/client";
import { getBridge, type Bridge } from "../bridge";
import { ToastProvider } from "../kit";
import { EngineTransport, openOutsideLink } from "../transport";
import { startWords } from "../words";
import { installGuards } from "./guards";
import { MainWindow } from "./main-window";
import { useStartValues } from "./start-values";

/** "#preview=" and digits and nothing else selects preview mode with that number. */
export function previewNumber(hash: string): number | null {
  const match = /^#preview=(\d+)$/.exec(hash);
  return match ? Number(match[1]) : null;
}

export function Start({ transport }: { transport: EngineTransport }) {
  const values = useStartValues(transport);
  return (
    <ToastProvider>
      <MainWindow transport={transport} values={values} />
    </ToastProvider>
  );
}

/** A preview window draws one view for the engine's pictures; it has nothing to draw yet. */
function Preview({ number }: { number: number }) {
  return useMemo(() => <div className="shell-preview" data-preview={number} />, [number]);
}

/** The page's start: guards, English words, then the main window or a preview. */
export function startPage(win: Window, bridge: Promise<Bridge> = getBridge()): void {
  const preview = previewNumber(win.location.hash);
  const transport = new EngineTransport(bridge);
  installGuards(win, { openOutside: (url) => openOutsideLink(transport, url) });
  startWords();
  const root = win.document.getElementById("root");
  if (!root) throw new Error("missing #root element");
  createRoot(root).render(
    <StrictMode>{preview !== null ? <Preview number={preview} /> : <Start transport={transport} />}</StrictMode>,
  );
}
