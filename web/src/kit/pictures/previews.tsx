import { useState, type CSSProperties } from "react";
import { cx } from "../classes";
import { useWords } from "../../words/use-words";
import { currentLanguage } from "../../words/current";
import { PhotoGrid, type Photo } from "./photo-grid";
import { PhotoViewer } from "./photo-viewer";
import { dateTimeFormat } from "../../words/intl";

type DayPhoto = Photo & { day?: string };

function shortDay(day: string | undefined): string | null {
  if (typeof day !== "string" || !/^\d{4}-\d{2}-\d{2}/.test(day)) return null;
  const date = new Date(`${day.slice(0, 10)}T12:00:00`);
  if (Number.isNaN(date.getTime())) return null;
  try {
    return dateTimeFormat(currentLanguage(), { day: "numeric", month: "short" }).format(date);
  } catch {
    return dateTimeFormat("en", { day: "numeric", month: "short" }).format(date);
  }
}

/** Two photos side by side, captioned before and now. */
export function BeforeNow({ label, before, now, className, style }: { label: string; before: DayPhoto; now: DayPhoto; className?: string; style?: CSSProperties }) {
  const word = useWords();
  const side = (photo: DayPhoto | undefined, plain: string, dated: string, id: string): Photo | null => {
    if (!photo || typeof photo !== "object") return null;
    const day = shortDay(photo.day);
    const caption = day ? word(dated, { day }) : word(plain);
    return { ...photo, id: typeof photo.id === "string" ? photo.id : id, caption: photo.caption ?? caption, alt: photo.alt ?? caption };
  };
  const photos = [side(before, "kit.beforeNow.before", "kit.beforeNow.beforeOn", "before"), side(now, "kit.beforeNow.now", "kit.beforeNow.nowOn", "now")].filter(
    (photo): photo is Photo => photo !== null,
  );
  return <PhotoGrid label={label} photos={photos} lead={2} className={className} style={style} />;
}

/** One picture that opens larger in the viewer. */
export function ImagePreview({ src, alt, title, className, style }: { src?: string | null; alt?: string; title?: string; className?: string; style?: CSSProperties }) {
  const word = useWords();
  const [open, setOpen] = useState(false);
  if (!src) return <div className={cx("ui-image-preview", className)} style={style} />;
  return (
    <>
      <button type="button" className={cx("ui-image-preview", className)} style={style} aria-label={word("kit.image.showLarger", { alt: alt ?? "" })} onClick={() => setOpen(true)}>
        <img src={src} alt={alt ?? ""} decoding="async" />
      </button>
      <PhotoViewer title={title ?? alt ?? ""} photos={[{ id: "image", src, alt }]} index={open ? 0 : null} onIndexChange={() => undefined} onClose={() => setOpen(false)} />
    </>
  );
}
