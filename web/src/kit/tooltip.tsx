import {
  Children,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type ReactNode,
} from "react";
import { cx } from "./classes";
import { anchorBox, placeBubble } from "./placement";
import { usePresence } from "./presence";

export const TOOLTIP_OPEN_MS = 500;
export const CARD_OPEN_MS = 700;
export const CARD_CLOSE_MS = 300;
export const TOOLTIP_WARM_MS = 300;

let lastTooltipClosedAt = -Infinity;
let closeOpenTooltip: (() => void) | null = null;

/** Whether the last input of each document was the keyboard (watched once a tooltip is used). */
const keyboardLast = new WeakMap<Document, boolean>();
function watchInput(doc: Document) {
  if (keyboardLast.has(doc)) return;
  keyboardLast.set(doc, false);
  doc.addEventListener(
    "keydown",
    (event) => {
      if (!event.metaKey && !event.ctrlKey && !event.altKey) keyboardLast.set(doc, true);
    },
    true,
  );
  doc.addEventListener("pointerdown", () => keyboardLast.set(doc, false), true);
}

interface BubbleProps {
  anchor: HTMLElement;
  className: string;
  role?: string;
  id?: string;
  placement: "above" | "below" | "beside";
  onClose: () => void;
  children: ReactNode;
  onPointerEnter?: () => void;
  onPointerLeave?: () => void;
  style?: CSSProperties;
}

function Bubble({ anchor, className, role, id, placement, onClose, children, onPointerEnter, onPointerLeave, style }: BubbleProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  usePresence(ref, id ?? "bubble", { standalone: true, popover: true });
  const measure = useCallback(() => {
    const bubble = ref.current;
    if (!bubble) return;
    const rect = bubble.getBoundingClientRect();
    const view = { width: window.innerWidth, height: window.innerHeight };
    setPlace(placeBubble(anchorBox(anchor), { width: rect.width, height: rect.height }, view, placement));
  }, [anchor, placement]);
  useLayoutEffect(() => {
    const bubble = ref.current;
    if (bubble && typeof bubble.showPopover === "function") {
      try {
        bubble.showPopover();
      } catch {
        // Already shown or detached.
      }
    }
    measure();
    return () => {
      if (bubble && typeof bubble.hidePopover === "function" && bubble.matches(":popover-open")) bubble.hidePopover();
    };
  }, [measure]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("scroll", measure, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("scroll", measure, true);
    };
  }, [measure, onClose]);
  return (
    <div
      ref={ref}
      popover="manual"
      role={role}
      id={id}
      className={className}
      style={{ ...style, position: "fixed", margin: 0, top: place?.top ?? 0, left: place?.left ?? 0, visibility: place ? undefined : "hidden" }}
      onPointerEnter={onPointerEnter}
      onPointerLeave={onPointerLeave}
    >
      {children}
    </div>
  );
}

type HoverState = "closed" | "open";

function useHover(openMs: number, closeMs: number, isTooltip: boolean) {
  const [state, setState] = useState<HoverState>("closed");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const openRef = useRef(false);
  const close = useCallback(() => {
    clearTimeout(timer.current);
    if (!openRef.current) return;
    openRef.current = false;
    setState("closed");
    if (isTooltip) {
      lastTooltipClosedAt = performance.now();
      if (closeOpenTooltip === closeSelf.current) closeOpenTooltip = null;
    }
  }, [isTooltip]);
  const closeSelf = useRef(close);
  closeSelf.current = close;
  const open = useCallback(() => {
    clearTimeout(timer.current);
    if (openRef.current) return;
    if (isTooltip) {
      if (closeOpenTooltip && closeOpenTooltip !== closeSelf.current) closeOpenTooltip();
      closeOpenTooltip = closeSelf.current;
    }
    openRef.current = true;
    setState("open");
  }, [isTooltip]);
  const enter = useCallback(
    (pointerType?: string) => {
      if (pointerType === "touch") return;
      clearTimeout(timer.current);
      if (openRef.current) return;
      const warm = isTooltip && performance.now() - lastTooltipClosedAt < TOOLTIP_WARM_MS;
      if (warm) open();
      else timer.current = setTimeout(open, openMs);
    },
    [isTooltip, open, openMs],
  );
  const leave = useCallback(() => {
    clearTimeout(timer.current);
    if (openRef.current) timer.current = setTimeout(close, closeMs);
  }, [close, closeMs]);
  useEffect(() => () => clearTimeout(timer.current), []);
  return { state, open, close, enter, leave };
}

interface AnchorProps {
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
}

function wrapText(children: ReactNode): ReactNode {
  return Children.map(children, (child) => (typeof child === "string" || typeof child === "number" ? <span>{child}</span> : child));
}

export function Tooltip({ label, placement = "above", children, className, style }: AnchorProps & { label?: ReactNode; placement?: "above" | "below" | "beside" }) {
  const anchorRef = useRef<HTMLSpanElement>(null);
  const id = useId();
  const hover = useHover(TOOLTIP_OPEN_MS, 0, true);
  const shown = label !== undefined && label !== null && label !== false && label !== "";
  const isOpen = shown && hover.state === "open";
  useEffect(() => {
    const first = anchorRef.current?.firstElementChild;
    if (!isOpen || !first) return;
    const before = first.getAttribute("aria-describedby");
    first.setAttribute("aria-describedby", before ? `${before} ${id}` : id);
    return () => {
      if (before === null) first.removeAttribute("aria-describedby");
      else first.setAttribute("aria-describedby", before);
    };
  }, [isOpen, id]);
  const onFocus = (event: FocusEvent) => {
    const doc = event.currentTarget.ownerDocument;
    watchInput(doc);
    const target = event.target as Element;
    if (keyboardLast.get(doc) && target.matches(":focus-visible")) hover.open();
  };
  return (
    <span
      ref={anchorRef}
      className={cx("ui-tooltip-anchor", className)}
      style={style}
      onPointerEnter={(event) => {
        watchInput(event.currentTarget.ownerDocument);
        hover.enter(event.pointerType);
      }}
      onPointerLeave={hover.leave}
      onPointerDown={hover.close}
      onFocus={onFocus}
      onBlur={hover.close}
    >
      {wrapText(children)}
      {isOpen && anchorRef.current && (
        <Bubble anchor={anchorRef.current} className="ui-tooltip ui-own-surface" role="tooltip" id={id} placement={placement} onClose={hover.close}>
          {label}
        </Bubble>
      )}
    </span>
  );
}

export function HoverCard({ card, children, className, style }: AnchorProps & { card: ReactNode }) {
  const anchorRef = useRef<HTMLSpanElement>(null);
  const hover = useHover(CARD_OPEN_MS, CARD_CLOSE_MS, false);
  const id = useId();
  return (
    <span
      ref={anchorRef}
      className={cx("ui-tooltip-anchor", className)}
      style={style}
      onPointerEnter={(event) => hover.enter(event.pointerType)}
      onPointerLeave={hover.leave}
      onFocus={(event) => {
        const doc = event.currentTarget.ownerDocument;
        watchInput(doc);
        if (keyboardLast.get(doc) && (event.target as Element).matches(":focus-visible")) hover.open();
      }}
      onBlur={hover.close}
    >
      {wrapText(children)}
      {hover.state === "open" && anchorRef.current && (
        <Bubble
          anchor={anchorRef.current}
          className="ui-hover-card ui-own-surface"
          id={id}
          placement="below"
          onClose={hover.close}
          onPointerEnter={() => hover.enter()}
          onPointerLeave={hover.leave}
        >
          {card}
        </Bubble>
      )}
    </span>
  );
}

