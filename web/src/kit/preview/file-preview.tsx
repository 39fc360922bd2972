// A file handed over as base64, shown by its kind: a PDF's pages, a picture, a cleaned page or text.
import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { cx } from "../classes";
import { useViewWatch } from "../contexts";
import { usePicture } from "../pictures";
import { EmptyState } from "../text";
import { sandboxedHtml } from "./sandboxed-html";
import { SandboxedPage } from "./sandboxed-page";

export interface PreviewFile {
  base64: string;
  media_type: string;
}
export type FileKind = "pdf" | "picture" | "page" | "text" | null;

const TEXT_TYPES = new Set(["text/plain", "text/csv", "text/calendar", "text/markdown"]);
/** Text beyond this is left out: a huge log would otherwise stall the window. */
export const LONGEST_SHOWN_TEXT = 1_000_000;

export function fileKindOf(mediaType: string): FileKind {
  const type = mediaType.split(";")[0].trim().toLowerCase();
  if (type === "application/pdf") return "pdf";
  if (type.startsWith("image/")) return "picture";
  if (type === "text/html") return "page";
  return TEXT_TYPES.has(type) ? "text" : null;
}

/** Standard Base64 only: a "data:" prefix or any other stray character fails. */
export function decodeBase64(base64: string): Uint8Array<ArrayBuffer> | null {
  const clean = base64.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) return null;
  try {
    const binary = atob(clean);
    const bytes = new Uint8Array(binary.length);
    for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
    return bytes;
  } catch {
    return null;
  }
}

function charsetParameter(mediaType: string): string | null {
  const match = /;\s*charset\s*=\s*"?([^";\s]+)"?/i.exec(mediaType);
  return match ? match[1] : null;
}

/** The charset a page names in a meta tag within its first 1,024 bytes, read as Latin-1. */
export function sniffedCharset(bytes: Uint8Array): string | null {
  const head = new TextDecoder("latin1").decode(bytes.subarray(0, 1_024));
  const match = /<meta\b[^>]*\bcharset\s*=\s*["']?([\w.:-]+)/i.exec(head);
  return match ? match[1] : null;
}

export function decodeText(bytes: Uint8Array, charset: string | null): string {
  let decoder: TextDecoder;
  try {
    decoder = new TextDecoder(charset ?? "utf-8");
  } catch {
    decoder = new TextDecoder("utf-8");
  }
  return decoder.decode(bytes);
}

export interface FilePreviewProps {
  file: PreviewFile;
  title?: string;
  unshown?: ReactNode;
  onLink?: (href: string) => void;
  className?: string;
  style?: CSSProperties;
}

type PdfChunk = typeof import("./pdfPages");

/** Shows a file in place when its kind can be shown, else says so and offers `unshown`. */
export function FilePreview({ file, title = "", unshown, onLink, className, style }: FilePreviewProps) {
  const word = useWords();
  const watch = useViewWatch();
  const base64 = typeof file?.base64 === "string" ? file.base64 : "";
  const mediaType = typeof file?.media_type === "string" ? file.media_type : null;
  const bytes = useMemo(() => decodeBase64(base64), [base64]);
  const kind = mediaType === null ? null : fileKindOf(mediaType);
  const [failed, setFailed] = useState<string | null>(null);
  const watchRef = useRef(watch);
  useEffect(() => {
    watchRef.current = watch;
  });

  useEffect(() => {
    const report = watchRef.current;
    if (!report) return;
    if (!bytes) report.problem("error", `The file ${title} can't be shown: its base64 is not base64. Pass the bytes alone, without a data: prefix.`);
    else if (mediaType === null) report.problem("warn", `The file ${title} can't be shown: it has no media_type. Pass { base64, media_type }.`);
    else if (kind === null) report.problem("warn", `The file ${title} can't be shown in place: ${mediaType} is not a kind FilePreview shows.`);
  }, [bytes, mediaType, kind, title]);

  const fail = (reason: string) => {
    setFailed(base64);
    watchRef.current?.problem("warn", `The file ${title} can't be shown in place: ${reason}`);
  };

  if (!bytes || kind === null || failed === base64) {
    return (
      <EmptyState className={cx("ui-file-preview", className)} style={style} icon="file" title={title} description={word("kit.file.unshown")} action={unshown} />
    );
  }
  return (
    <div className={cx("ui-file-preview", className)} style={style} data-shows={kind}>
      {kind === "page" && <PageFile bytes={bytes} mediaType={mediaType ?? ""} title={title} onLink={onLink} />}
      {kind === "text" && <TextFile bytes={bytes} mediaType={mediaType ?? ""} />}
      {kind === "picture" && <PictureFile base64={base64} mediaType={mediaType ?? ""} title={title} onFail={fail} />}
      {kind === "pdf" && <PdfFile bytes={bytes} title={title} onFail={fail} />}
    </div>
  );
}

function PageFile({ bytes, mediaType, title, onLink }: { bytes: Uint8Array; mediaType: string; title: string; onLink?: (href: string) => void }) {
  const page = useMemo(() => sandboxedHtml(decodeText(bytes, charsetParameter(mediaType) ?? sniffedCharset(bytes))), [bytes, mediaType]);
  return <SandboxedPage page={page} title={title} onLink={onLink} />;
}

function TextFile({ bytes, mediaType }: { bytes: Uint8Array; mediaType: string }) {
  const text = useMemo(() => {
    const whole = decodeText(bytes, charsetParameter(mediaType));
    return whole.length > LONGEST_SHOWN_TEXT ? `${whole.slice(0, LONGEST_SHOWN_TEXT)}…` : whole;
  }, [bytes, mediaType]);
  return <pre className="ui-file-preview-text">{text}</pre>;
}

function PictureFile({ base64, mediaType, title, onFail }: { base64: string; mediaType: string; title: string; onFail: (reason: string) => void }) {
  const url = usePicture({ base64, media_type: mediaType.split(";")[0].trim() });
  if (!url) return null;
  return <img className="ui-file-preview-picture" alt={title} src={url} onError={() => onFail(`the window can't read this ${mediaType} file.`)} />;
}

function PdfFile({ bytes, title, onFail }: { bytes: Uint8Array; title: string; onFail: (reason: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const watch = useViewWatch();
  const latest = useRef({ onFail, watch, title });
  useEffect(() => {
    latest.current = { onFail, watch, title };
  });
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const stop = new AbortController();
    const drawing = (async () => {
      let chunk: PdfChunk;
      try {
        chunk = await import("./pdfPages");
      } catch (error) {
        if (!stop.signal.aborted) latest.current.onFail(`the kit's PDF viewer did not load: ${error instanceof Error ? error.message : String(error)}`);
        return;
      }
      if (stop.signal.aborted) return;
      try {
        await chunk.showPdf({
          box: element,
          bytes,
          stopped: stop.signal,
          pageFailed: (page, error) =>
            latest.current.watch?.problem("warn", `Page ${page} of ${latest.current.title} could not be drawn: ${error instanceof Error ? error.message : String(error)}`),
        });
      } catch {
        if (!stop.signal.aborted) latest.current.onFail("the window can't read this application/pdf file.");
      }
    })();
    void (latest.current.watch?.drawing ? latest.current.watch.drawing(drawing) : drawing);
    return () => stop.abort();
  }, [bytes]);
  // It scrolls: a tab stop, so the keys can scroll it too.
  return <div ref={box} className="ui-file-preview-sheets" role="document" aria-label={title} tabIndex={0} />;
}
