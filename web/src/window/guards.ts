type RecoveryHandler = () => void;
const recoveryHandlers = new Set<RecoveryHandler>();

/** Registers a handler for the recovery chord; returns its removal. */
export function onRecoveryChord(handler: RecoveryHandler): () => void {
  recoveryHandlers.add(handler);
  return () => void recoveryHandlers.delete(handler);
}

/** Control+Alt+Shift+Escape without Meta. */
export function isRecoveryChord(event: KeyboardEvent): boolean {
  return event.key === "Escape" && event.ctrlKey && event.altKey && event.shiftKey && !event.metaKey;
}

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

export interface GuardOptions {
  openOutside: (url: string) => void;
}

/** The three page-wide guards: the recovery chord, file drags and outside links. */
export function installGuards(win: Window, options: GuardOptions): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (!isRecoveryChord(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.repeat) return;
    for (const handler of [...recoveryHandlers]) handler();
  };
  // Bubble phase on the window: a view that handles a drop has prevented the default by then.
  const onDragOver = (event: DragEvent) => {
    if (event.defaultPrevented || !carriesFiles(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
  };
  const onDrop = (event: DragEvent) => {
    if (event.defaultPrevented || !carriesFiles(event)) return;
    event.preventDefault();
  };
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    const link = event
      .composedPath()
      .find((target): target is Element => target instanceof Element && target.matches("a, area"));
    if (!link) return;
    const raw = link.getAttribute("href") ?? link.getAttribute("xlink:href");
    if (!raw || raw.trim() === "") return;
    let url: URL;
    try {
      url = new URL(raw, win.location.href);
    } catch {
      return;
    }
    const target = link.getAttribute("target") ?? "";
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    if (!["", "_self", "_top", "_parent", "_blank"].includes(target)) return;
    if (url.origin === win.location.origin) return;
    event.preventDefault();
    options.openOutside(url.href);
  };
  win.addEventListener("keydown", onKeyDown, true);
  win.addEventListener("dragenter", onDragOver);
  win.addEventListener("dragover", onDragOver);
  win.addEventListener("drop", onDrop);
  win.addEventListener("click", onClick);
  return () => {
    win.removeEventListener("keydown", onKeyDown, true);
    win.removeEventListener("dragenter", onDragOver);
    win.removeEventListener("dragover", onDragOver);
    win.removeEventListener("drop", onDrop);
    win.removeEventListener("click", onClick);
  };
}
