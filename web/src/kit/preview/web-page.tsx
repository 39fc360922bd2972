// An allowed web page in a sandboxed frame, with the problem and pace reports its watch script sends.
import { useEffect, useImperativeHandle, useMemo, useRef, type CSSProperties, type Ref } from "react";
import { cx } from "../classes";
import { useViewWatch, type PaceReport } from "../contexts";

export const WEB_PAGE_WATCH_KEY = "tovra.webPage";
const PROBLEMS_PER_SECOND = 10;
const LONGEST_TEXT = 2_000;

export interface WebPageHandle {
  post(message: unknown, transfer?: Transferable[]): void;
}

export interface WebPageProps {
  src: string;
  title?: string;
  onMessage?: (data: unknown) => void;
  onLoad?: () => void;
  className?: string;
  style?: CSSProperties;
  ref?: Ref<WebPageHandle>;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const texts = (value: unknown): value is string[] => Array.isArray(value) && value.every((item) => typeof item === "string");

type Report = { problem: { level: "warn" | "error"; text: string } } | { pace: PaceReport };

/** A report in its shape, or null when it fails it. */
export function readReport(value: unknown): Report | null {
  if (!isObject(value)) return null;
  const { problem, pace } = value;
  if (isObject(problem) && (problem.level === "warn" || problem.level === "error") && typeof problem.text === "string") {
    const text = problem.text.length > LONGEST_TEXT ? Array.from(problem.text).slice(0, LONGEST_TEXT).join("") : problem.text;
    return { problem: { level: problem.level, text } };
  }
  if (isObject(pace)) {
    const { frames, ms, longFrames, workMs, contexts, refused } = pace;
    const numbers = [frames, ms, longFrames, workMs].every((item) => typeof item === "number" && Number.isFinite(item));
    if (numbers && texts(contexts) && texts(refused)) return { pace: { frames, ms, longFrames, workMs, contexts, refused } as PaceReport };
  }
  return null;
}

function originOf(src: string): string | null {
  try {
    const origin = new URL(src, window.location.href).origin;
    return origin === "null" ? null : origin;
  } catch {
    return null;
  }
}

/** A web page the engine allows, in a frame; only its own messages are taken. */
export function WebPage({ src, title, onMessage, onLoad, className, style, ref }: WebPageProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const watch = useViewWatch();
  const origin = useMemo(() => originOf(src), [src]);
  const latest = useRef({ onMessage, watch });
  useEffect(() => {
    latest.current = { onMessage, watch };
  });
  useImperativeHandle(
    ref,
    () => ({
      post(message: unknown, transfer: Transferable[] = []) {
        const target = frame.current?.contentWindow;
        if (target && origin) target.postMessage(message, origin, transfer);
      },
    }),
    [origin],
  );
  useEffect(() => {
    let second = -1;
    let counted = 0;
    const receive = (event: MessageEvent) => {
      const from = frame.current?.contentWindow;
      if (!from || event.source !== from || origin === null || event.origin !== origin) return;
      const data: unknown = event.data;
      if (!isObject(data) || !Object.prototype.hasOwnProperty.call(data, WEB_PAGE_WATCH_KEY)) {
        latest.current.onMessage?.(data);
        return;
      }
      const report = readReport(data[WEB_PAGE_WATCH_KEY]);
      if (!report) return;
      if ("pace" in report) {
        latest.current.watch?.paced?.(origin, report.pace);
        return;
      }
      const now = Math.floor(performance.now() / 1000);
      if (now !== second) {
        second = now;
        counted = 0;
      }
      counted += 1;
      if (counted > PROBLEMS_PER_SECOND) return;
      latest.current.watch?.problem(report.problem.level, `The web page ${origin}: ${report.problem.text}`);
    };
    window.addEventListener("message", receive);
    return () => window.removeEventListener("message", receive);
  }, [origin]);
  return (
    <iframe
      ref={frame}
      className={cx("ui-web-page", className)}
      style={style}
      src={src}
      title={title}
      sandbox="allow-scripts allow-same-origin allow-forms allow-downloads"
      referrerPolicy="no-referrer"
      onLoad={onLoad}
    />
  );
}
