import { useEffect, useRef, type ReactNode } from "react";
import { IconButton } from "../button";
import { Dialog } from "../overlays";
import { useWords } from "../../words/use-words";
import { usePictureCache, type Picture } from "./pictures";

export interface Photo {
  id: string;
  src?: string;
  picture?: Picture;
  alt?: string;
  caption?: ReactNode;
  facts?: ReactNode;
}

const EDITING = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";

/** Full-window view of one photo of a list, with moves to its neighbours. */
export function PhotoViewer({
  title,
  photos,
  index,
  onIndexChange,
  onClose,
}: {
  title: string;
  photos: readonly Photo[];
  index: number | null;
  onIndexChange: (index: number) => void;
  onClose: () => void;
}) {
  const word = useWords();
  const count = photos.length;
  const at = index === null || count === 0 ? null : Math.max(0, Math.min(count - 1, index));
  const photo = at === null ? null : photos[at];
  const { lookUp } = usePictureCache([photo && !photo.src ? (photo.picture ?? null) : null]);
  const found = photo && !photo.src && photo.picture ? lookUp(photo.picture) : null;
  const src = photo?.src ?? (found?.state === "made" ? found.url : null);
  const latest = useRef({ at, count, onIndexChange });
  latest.current = { at, count, onIndexChange };

  const open = at !== null;
  useEffect(() => {
    if (!open) return;
    const key = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey || event.defaultPrevented) return;
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest(EDITING)) return;
      const { at: now, count: total, onIndexChange: change } = latest.current;
      if (now === null) return;
      event.preventDefault();
      const next = now + (event.key === "ArrowLeft" ? -1 : 1);
      if (next >= 0 && next < total) change(next);
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [open]);

  return (
    <Dialog open={open} onClose={onClose} title={title} full>
      {photo && at !== null && (
        <div className="ui-photo-viewer-frame">
          <div className="ui-photo-viewer-body">
            {src ? <img className="ui-photo-viewer-image" src={src} alt={photo.alt ?? ""} decoding="async" /> : <div className="ui-photo-viewer-image" />}
            <div className="ui-photo-viewer-facts">{photo.facts}</div>
          </div>
          {(photo.caption || count > 1) && (
            <div className="ui-photo-viewer-bar">
              <span className="ui-photo-viewer-caption">{photo.caption}</span>
              {count > 1 && (
                <span className="ui-photo-viewer-moves">
                  <span className="ui-tabular">{word("kit.photos.position", { at: at + 1, index: at + 1, count })}</span>
                  <IconButton icon="chevron-left" label={word("kit.photos.previous")} disabled={at === 0} onClick={() => onIndexChange(at - 1)} />
                  <IconButton icon="chevron-right" label={word("kit.photos.next")} disabled={at === count - 1} onClick={() => onIndexChange(at + 1)} />
                </span>
              )}
            </div>
          )}
        </div>
      )}
    </Dialog>
  );
}
