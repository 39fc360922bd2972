// The PDF chunk, loaded when the first PDF is shown. It carries pdf.js and its worker's source, so
// the window needs no other script: the worker runs from a blob address made here.
import { AnnotationMode, getDocument, GlobalWorkerOptions, TextLayer, type PDFPageProxy, type RenderTask } from "pdfjs-dist";
import workerSource from "pdfjs-dist/build/pdf.worker.min.mjs?raw";

export interface ShowPdf {
  box: HTMLElement;
  bytes: Uint8Array;
  stopped: AbortSignal;
  pageFailed: (page: number, error: unknown) => void;
}

let workerReady = false;
function setUpWorker() {
  if (workerReady) return;
  workerReady = true;
  const url = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
  GlobalWorkerOptions.workerPort = new Worker(url, { type: "module" });
}

interface Sheet {
  number: number;
  page: PDFPageProxy;
  place: HTMLDivElement;
  width: number;
  drawn: number;
  tasks: { render: RenderTask | null; text: TextLayer | null };
  latest: Promise<void> | null;
}

function clear(sheet: Sheet) {
  sheet.tasks.render?.cancel();
  sheet.tasks.text?.cancel();
  sheet.tasks = { render: null, text: null };
  sheet.place.replaceChildren();
  sheet.drawn = 0;
}

function draw(sheet: Sheet, width: number, stopped: AbortSignal, pageFailed: ShowPdf["pageFailed"]): Promise<void> {
  clear(sheet);
  sheet.drawn = width;
  const ratio = window.devicePixelRatio || 1;
  const scale = width / sheet.width;
  const viewport = sheet.page.getViewport({ scale });
  const canvas = document.createElement("canvas");
  canvas.width = Math.floor(viewport.width * ratio);
  canvas.height = Math.floor(viewport.height * ratio);
  const layer = document.createElement("div");
  layer.className = "ui-file-preview-text-layer";
  sheet.place.style.setProperty("--total-scale-factor", String(scale));
  const render = sheet.page.render({
    canvas,
    viewport,
    annotationMode: AnnotationMode.ENABLE,
    background: getComputedStyle(sheet.place).backgroundColor || "white",
    ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
  });
  const text = new TextLayer({ textContentSource: sheet.page.streamTextContent(), container: layer, viewport });
  sheet.tasks = { render, text };
  const work = Promise.all([render.promise, text.render()]).then(
    () => {
      if (sheet.latest === work && !stopped.aborted) sheet.place.replaceChildren(canvas, layer);
    },
    (error: unknown) => {
      if (sheet.latest === work && !stopped.aborted && !(error instanceof Error && error.name === "RenderingCancelledException")) pageFailed(sheet.number, error);
    },
  );
  sheet.latest = work;
  return work;
}

/** Draws a PDF's pages into `box`: only those within a box height of view, at their shown width. */
export async function showPdf({ box, bytes, stopped, pageFailed }: ShowPdf): Promise<void> {
  if (stopped.aborted) return;
  setUpWorker();
  // No WebAssembly under the window's policy (this pdf.js never evaluates text as code): JPEG 2000
  // and JBIG2 pictures stay blank rather than bring their fallback decoders in as further scripts.
  const loading = getDocument({ data: bytes.slice(), useSystemFonts: true, useWasm: false, useWorkerFetch: false });
  const stop = () => void loading.destroy();
  stopped.addEventListener("abort", stop, { once: true });
  const pdf = await loading.promise;
  const pages = await Promise.all(Array.from({ length: pdf.numPages }, (_, index) => pdf.getPage(index + 1)));
  if (stopped.aborted) return;
  const sheets: Sheet[] = pages.map((page, index) => {
    const place = document.createElement("div");
    place.className = "ui-file-preview-sheet";
    const whole = page.getViewport({ scale: 1 });
    place.style.aspectRatio = `${whole.width} / ${whole.height}`;
    return { number: index + 1, page, place, width: whole.width, drawn: 0, tasks: { render: null, text: null }, latest: null };
  });
  box.replaceChildren(...sheets.map((sheet) => sheet.place));

  const inView = new Set<Sheet>();
  const bySheet = new Map(sheets.map((sheet) => [sheet.place as Element, sheet]));
  let settle: () => void = () => undefined;
  const first = new Promise<void>((resolve) => (settle = resolve));
  let waitingForFirst = true;

  const redraw = () => {
    const work: Promise<void>[] = [];
    for (const sheet of inView) {
      const width = sheet.place.clientWidth;
      if (width > 0 && width !== sheet.drawn) work.push(draw(sheet, width, stopped, pageFailed));
      else if (sheet.latest) work.push(sheet.latest);
    }
    if (waitingForFirst && inView.size > 0) {
      waitingForFirst = false;
      // A drawing replaced meanwhile is waited for too.
      const wait = async () => {
        await Promise.allSettled(work);
        await Promise.allSettled([...inView].map((sheet) => sheet.latest));
      };
      void wait().then(settle);
    }
  };
  const seen = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        const sheet = bySheet.get(entry.target);
        if (!sheet) continue;
        if (entry.isIntersecting) inView.add(sheet);
        else if (inView.delete(sheet)) clear(sheet);
      }
      redraw();
    },
    { root: box, rootMargin: "100% 0px" },
  );
  const sized = new ResizeObserver(() => redraw());
  sheets.forEach((sheet) => seen.observe(sheet.place));
  sized.observe(box);

  stopped.addEventListener(
    "abort",
    () => {
      seen.disconnect();
      sized.disconnect();
      sheets.forEach(clear);
      void loading.destroy();
      settle();
    },
    { once: true },
  );
  if (pages.length === 0) settle();
  await first;
}
