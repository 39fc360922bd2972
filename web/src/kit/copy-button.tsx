import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useWords } from "../words";
import { Button } from "./button";

/** A button that copies a text and says so for a moment. */
export function CopyButton({ text, label, size = "sm", className, style }: { text: string; label: string; size?: "sm" | "md"; className?: string; style?: CSSProperties }) {
  const say = useWords();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 2_000);
      },
      () => setCopied(false),
    );
  };
  return (
    <Button size={size} icon={copied ? "check" : "copy"} className={className} style={style} onClick={copy} data-copied={copied ? "" : undefined}>
      {copied ? say("kit.copied") : label}
    </Button>
  );
}
