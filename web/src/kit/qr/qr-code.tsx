import { useEffect, useMemo, type CSSProperties } from "react";
import { useWords } from "../../words";
import { Button } from "../button";
import { cx } from "../classes";
import { useViewWatch } from "../contexts";
import { encodeQr, qrPath } from "./encode";

type Drawn = { path: string; side: number } | { problem: string };

function draw(data: string): Drawn {
  try {
    const symbol = encodeQr(data);
    return { path: qrPath(symbol), side: symbol.size + 8 };
  } catch (error) {
    return { problem: error instanceof Error ? error.message : String(error) };
  }
}

/** A QR code of a text, drawn as one path of dark runs on white. */
export function QrCode({ data, label, size = 200, className, style }: { data: string; label: string; size?: number; className?: string; style?: CSSProperties }) {
  const text = typeof data === "string" ? data : "";
  const drawn = useMemo(() => draw(text), [text]);
  const watch = useViewWatch();
  const problem = "problem" in drawn ? drawn.problem : null;
  useEffect(() => {
    if (problem) watch?.problem("error", `QrCode: ${problem}.`);
  }, [problem, watch]);
  if ("problem" in drawn) {
    // Too long a text draws an empty square instead of breaking the view around it.
    return <div className={cx("ui-qr-code", "ui-qr-code-placeholder", className)} role="img" aria-label={label} data-problem="" style={{ width: size, height: size, ...style }} />;
  }
  return (
    <svg
      className={cx("ui-qr-code", className)}
      role="img"
      aria-label={label}
      width={size}
      height={size}
      viewBox={`0 0 ${drawn.side} ${drawn.side}`}
      shapeRendering="crispEdges"
      style={style}
    >
      <rect x="0" y="0" width={drawn.side} height={drawn.side} fill="#fff" />
      <path d={drawn.path} fill="#000" />
    </svg>
  );
}

/** A code to scan with another device, a status line, and a way to open the link here. */
export function QrSignIn({
  data,
  label,
  status,
  tone = "neutral",
  size = 200,
  onOpenHere,
  openHereLabel,
  className,
  style,
}: {
  data?: string;
  label: string;
  status?: string;
  tone?: "neutral" | "success" | "warning" | "danger";
  size?: number;
  onOpenHere?: () => void;
  openHereLabel?: string;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const shown = typeof data === "string" && data.trim() !== "";
  return (
    <div className={cx("ui-qr-sign-in", className)} style={style}>
      {shown ? <QrCode data={data} label={label} size={size} /> : <div className="ui-qr-sign-in-placeholder" style={{ width: size, height: size }} />}
      <p className="ui-qr-sign-in-status" data-tone={tone} role="status">
        {status}
      </p>
      {shown && onOpenHere ? (
        <Button variant="secondary" onClick={() => onOpenHere()}>
          {openHereLabel ?? say("kit.qr.openHere")}
        </Button>
      ) : null}
    </div>
  );
}
