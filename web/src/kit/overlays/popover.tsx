import { useEffect, useRef, type CSSProperties, type ReactNode, type Ref } from "react";
import { cx } from "../classes";
import { useKeyScope } from "../key-scope";
import type { Box } from "../placement";
import { usePresence } from "../presence";
import { usePlacement } from "./popup";

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), textarea:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex='-1'])";

export function Popover({
  ref,
  anchor,
  label,
  onClose,
  children,
  className,
  style,
}: {
  ref?: Ref<HTMLDivElement>;
  anchor: HTMLElement | Box;
  label: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  style?: CSSProperties;
}) {
  const own = useRef<HTMLDivElement>(null);
  usePresence(own, "popover", { standalone: true, popover: true });
  const { placed, style: placement } = usePlacement(own, anchor, false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const onKeyDown = useKeyScope(own, {
    layer: true,
    close: () => {
      closeRef.current();
      if (anchor instanceof HTMLElement && anchor.matches(FOCUSABLE)) anchor.focus();
    },
  });
  useEffect(() => {
    if (placed) own.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
  }, [placed]);
  useEffect(() => {
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (own.current?.contains(target)) return;
      if (anchor instanceof HTMLElement && anchor.contains(target)) return;
      closeRef.current();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [anchor]);
  return (
    <div
      ref={(element) => {
        own.current = element;
        if (typeof ref === "function") ref(element);
        else if (ref) (ref as { current: HTMLDivElement | null }).current = element;
      }}
      popover="manual"
      role="dialog"
      aria-label={label}
      className={cx("ui-popover", "ui-own-surface", className)}
      style={{ ...style, ...placement }}
      onKeyDown={onKeyDown}
    >
      {children}
    </div>
  );
}
