import { useCallback, useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import { Icon } from "../icon";

export interface DraftFile {
  id: number;
  file: File;
  /** An object address for pictures, freed when the file is sent, removed or the owner goes. */
  preview?: string;
}

function previewOf(file: File): string | undefined {
  if (typeof file?.type !== "string" || !file.type.startsWith("image/")) return undefined;
  try {
    return URL.createObjectURL(file);
  } catch {
    return undefined;
  }
}

function free(preview: string | undefined, live: Set<string>) {
  if (preview === undefined || !live.has(preview)) return;
  live.delete(preview);
  URL.revokeObjectURL(preview);
}

/** Pictures and files waiting to be sent with the next message. */
export function useDraftFiles() {
  const [files, setFiles] = useState<DraftFile[]>([]);
  const current = useRef<DraftFile[]>([]);
  const live = useRef(new Set<string>());
  const nextId = useRef(1);
  const change = useCallback((next: DraftFile[]) => {
    current.current = next;
    setFiles(next);
  }, []);

  const add = useCallback(
    (added: readonly File[]) => {
      const made = Array.from(added ?? [])
        .filter((file) => file instanceof Blob)
        .map((file) => {
          const preview = previewOf(file);
          if (preview !== undefined) live.current.add(preview);
          return { id: nextId.current++, file, preview };
        });
      if (made.length > 0) change([...current.current, ...made]);
    },
    [change],
  );
  const remove = useCallback(
    (id: number) => {
      const gone = current.current.find((each) => each.id === id);
      if (!gone) return;
      free(gone.preview, live.current);
      change(current.current.filter((each) => each.id !== id));
    },
    [change],
  );
  const take = useCallback(() => {
    const taken = current.current;
    if (taken.length > 0) change([]);
    return taken;
  }, [change]);
  const putBack = useCallback(
    (back: readonly DraftFile[]) => {
      const kept = Array.from(back ?? [])
        .filter((each) => each && each.file instanceof Blob)
        .map((each) => {
          if (each.preview === undefined || live.current.has(each.preview)) return each;
          // Its picture was already freed: make it again rather than lose the file.
          const preview = previewOf(each.file);
          if (preview !== undefined) live.current.add(preview);
          return { ...each, preview };
        });
      if (kept.length > 0) change([...kept, ...current.current]);
    },
    [change],
  );
  const sent = useCallback((done: readonly DraftFile[]) => {
    for (const each of Array.from(done ?? [])) free(each?.preview, live.current);
  }, []);
  useEffect(() => {
    const previews = live.current;
    return () => {
      for (const preview of previews) URL.revokeObjectURL(preview);
      previews.clear();
    };
  }, []);
  return { files, add, remove, take, putBack, sent };
}

const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
/** A drag leaving the window: no element it went to, and (as engines report it) a point outside or at 0, 0. */
function leftWindow(event: globalThis.DragEvent): boolean {
  if (event.relatedTarget) return false;
  const { clientX: x, clientY: y } = event;
  return (x === 0 && y === 0) || x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight;
}

// A drop handled by an inner drop area is not handed on again by an outer one.
const handledDrops = new WeakSet<Event>();

export interface FileDrop {
  dropping: boolean;
  hint: ReactNode;
  onDragEnter: (event: DragEvent) => void;
  onDragOver: (event: DragEvent) => void;
  onDragLeave: (event: DragEvent) => void;
  onDrop: (event: DragEvent) => void;
}

/** Files dragged over an area: a nesting count, a hint while over it, the dropped files handed on. */
export function useFileDrop(onFiles: ((files: File[]) => void) | undefined, hintText: ReactNode): FileDrop {
  const [dropping, setDropping] = useState(false);
  const depth = useRef(0);
  const seen = useRef(new WeakSet<Event>());
  const reset = useCallback(() => {
    depth.current = 0;
    setDropping(false);
  }, []);
  const counts = (event: DragEvent) => {
    if (!onFiles || !carriesFiles(event)) return false;
    if (seen.current.has(event.nativeEvent)) return false;
    seen.current.add(event.nativeEvent);
    return true;
  };
  useEffect(() => {
    if (!dropping) return;
    // A drag that ends elsewhere (dropped outside, cancelled, the window left) leaves no hint behind.
    const leave = (event: Event) => {
      if (event.type === "dragleave" && !leftWindow(event as globalThis.DragEvent)) return;
      reset();
    };
    const events = ["drop", "dragend", "blur", "dragleave"] as const;
    for (const name of events) window.addEventListener(name, leave);
    return () => {
      for (const name of events) window.removeEventListener(name, leave);
    };
  }, [dropping, reset]);
  useEffect(() => {
    if (!onFiles) reset();
  }, [onFiles, reset]);
  return {
    dropping,
    hint: dropping ? (
      <div className="ui-file-drop-hint" aria-hidden="true">
        <Icon name="paperclip" />
        <span>{hintText}</span>
      </div>
    ) : null,
    onDragEnter: (event) => {
      if (!counts(event)) return;
      event.preventDefault();
      depth.current++;
      setDropping(true);
    },
    onDragOver: (event) => {
      if (!onFiles || !carriesFiles(event)) return;
      if (event.defaultPrevented) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    },
    onDragLeave: (event) => {
      if (!counts(event)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setDropping(false);
    },
    onDrop: (event) => {
      if (!onFiles || !carriesFiles(event)) return;
      reset();
      if (handledDrops.has(event.nativeEvent)) return;
      handledDrops.add(event.nativeEvent);
      event.preventDefault();
      const files = Array.from(event.dataTransfer?.files ?? []);
      if (files.length > 0) onFiles(files);
    },
  };
}
