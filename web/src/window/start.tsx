import { lazy, StrictMode, Suspense } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { ToastProvider } from "../kit/overlays/toast";
import { loadModuleView } from "../host";
import { openOutsideLink, runModuleAction, type EngineTransport } from "../transport";
import { startWords } from "../words";
import { installGuards } from "./guards";
import { MainWindow, windowStorage } from "./main-window";
import { beginPage, previewNumber, type Begun } from "./first";
import { markOnce } from "./start-marks";
import type { WindowStateStorage } from "./state";
import { followLanguage, useStartStore, useStartValues, type StartStore, type StartValues } from "./start-values";

export { previewNumber };

// A preview window draws one view for the engine: the main window's start does not carry it.
const PreviewWindow = lazy(() => import("./preview").then(({ PreviewWindow }) => ({ default: PreviewWindow })));

export function Start({ transport, store, storage }: { transport: EngineTransport; store?: StartStore; storage?: WindowStateStorage }) {
  return store ? <StartFromStore transport={transport} store={store} storage={storage} /> : <StartOpening transport={transport} />;
}

function StartFromStore({ transport, store, storage }: { transport: EngineTransport; store: StartStore; storage?: WindowStateStorage }) {
  return <StartWith transport={transport} values={useStartStore(store)} storage={storage} />;
}

function StartOpening({ transport }: { transport: EngineTransport }) {
  return <StartWith transport={transport} values={useStartValues(transport)} />;
}

function StartWith({ transport, values, storage }: { transport: EngineTransport; values: StartValues; storage?: WindowStateStorage }) {
  return (
    <ToastProvider>
      <MainWindow transport={transport} values={values} storage={storage} />
    </ToastProvider>
  );
}

/** The page's start: guards, English words, then the main window or a preview, in the root it gives. */
export function startPage(win: Window, begun: Begun = beginPage(win)): Root {
  const preview = previewNumber(win.location.hash);
  const { transport, store, storage } = begun;
  markOnce("tovra:start-evaluated");
  installGuards(win, { openOutside: (url) => openOutsideLink(transport, url) });
  startWords();
  if (store) followLanguage(store);
  const root = win.document.getElementById("root");
  if (!root) throw new Error("missing #root element");
  const reactRoot = createRoot(root);
  const page = (
    <StrictMode>
      {preview !== null ? (
        <ToastProvider>
          <Suspense fallback={null}>
            <PreviewWindow number={preview} transport={transport} load={loadModuleView} runAction={runModuleAction} storage={windowStorage(transport)} />
          </Suspense>
        </ToastProvider>
      ) : (
        <Start transport={transport} store={store ?? undefined} storage={storage ?? undefined} />
      )}
    </StrictMode>
  );
  // The first render and its effects run in this task: a render left to a later task let the
  // engine restyle and paint the document's loader in between, a frame's work for nothing shown.
  flushSync(() => reactRoot.render(page));
  markOnce("tovra:first-render");
  return reactRoot;
}
