import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { getBridge, type Bridge } from "../bridge";
import { ToastProvider } from "../kit";
import { loadModuleView } from "../host";
import { EngineTransport, openOutsideLink, runModuleAction } from "../transport";
import { startWords } from "../words";
import { installGuards } from "./guards";
import { MainWindow, windowStorage } from "./main-window";
import { PreviewWindow } from "./preview";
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

/** The page's start: guards, English words, then the main window or a preview. */
export function startPage(win: Window, bridge: Promise<Bridge> = getBridge()): void {
  const preview = previewNumber(win.location.hash);
  const transport = new EngineTransport(bridge);
  installGuards(win, { openOutside: (url) => openOutsideLink(transport, url) });
  startWords();
  const root = win.document.getElementById("root");
  if (!root) throw new Error("missing #root element");
  createRoot(root).render(
    <StrictMode>
      {preview !== null ? (
        <ToastProvider>
          <PreviewWindow number={preview} transport={transport} load={loadModuleView} runAction={runModuleAction} storage={windowStorage(transport)} />
        </ToastProvider>
      ) : (
        <Start transport={transport} />
      )}
    </StrictMode>,
  );
}
