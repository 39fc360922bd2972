import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useWords } from "../words";
import { Button } from "./button";

const SHOWN_MS = 2_000;

/** A button that copies a text and says so for a moment, while the text is still the one copied. */
export function CopyButton({ text, label, size = "sm", className, style }: { text: string; label: string; size?: "sm" | "md"; className?: string; style?: CSSProperties }) {
  const say = useWords();
  const [copiedText, setCopiedText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    const copying = text;
    navigator.clipboard?.writeText(copying).then(
      () => {
        setCopiedText(copying);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopiedText(null), SHOWN_MS);
      },
      () => setCopiedText(null),
    );
  };
  const copied = copiedText !== null && copiedText === text;
  return (
    <Button size={size} icon={copied ? "check" : "copy"} className={className} style={style} onClick={copy} data-copied={copied ? "" : undefined}>
      {copied ? say("kit.copied") : label}
    </Button>
  );
}
