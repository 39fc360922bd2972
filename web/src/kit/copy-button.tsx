import { useEffect, useRef, useState, type ReactNode } from "react";
import { useWords } from "../words";
import { Button, type ButtonProps } from "./button";

const SHOWN_MS = 2_000;

/** A button that copies a text and says so for a moment, while the text is still the one copied. */
export function CopyButton({
  text,
  children,
  label,
  size = "sm",
  onClick,
  ...rest
}: Omit<ButtonProps, "children"> & { text: string; children?: ReactNode; label?: string }) {
  const say = useWords();
  const [copiedText, setCopiedText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    const copying = text;
    let writing: Promise<void> | undefined;
    try {
      writing = navigator.clipboard?.writeText(copying);
    } catch {
      writing = undefined;
    }
    // A failed or missing clipboard changes nothing.
    writing?.then(
      () => {
        setCopiedText(copying);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopiedText(null), SHOWN_MS);
      },
      () => undefined,
    );
  };
  const copied = copiedText !== null && copiedText === text;
  return (
    <Button
      {...rest}
      size={size}
      icon={rest.icon ?? (copied ? "check" : "copy")}
      data-copied={copied ? "" : undefined}
      onClick={(event) => {
        onClick?.(event);
        copy();
      }}
    >
      {copied ? say("kit.copied") : (children ?? label)}
    </Button>
  );
}
