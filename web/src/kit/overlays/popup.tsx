import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { cx } from "../classes";
import { Icon } from "../icon";
import { useKeyScope } from "../key-scope";
import { drawnInRuns } from "../option-runs";
import { anchorBox, placePopup, type Box } from "../placement";
import { usePresence } from "../presence";

export interface PopupOption {
  id: string;
  label: ReactNode;
  leading?: ReactNode;
  trailing?: ReactNode;
  hint?: ReactNode;
  disabled?: boolean;
  danger?: boolean;
  selected?: boolean;
  checked?: boolean;
  shortcut?: string;
  group?: { key: string; label: string };
}

const LIST_KEYS = ["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp"];

export function boxOf(anchor: Element | Box): Box {
  return anchor instanceof Element ? anchorBox(anchor) : anchor;
}

/** Keeps a floating element placed by the popup rule; invisible until placed. */
export function usePlacement(ref: React.RefObject<HTMLElement | null>, anchor: Element | Box | null, minWidthOfAnchor: boolean) {
  const [place, setPlace] = useState<{ top: number; left: number; minWidth?: number } | null>(null);
  const measure = useCallback(() => {
    const floating = ref.current;
    if (!floating || !anchor) return;
    const box = boxOf(anchor);
    const rect = floating.getBoundingClientRect();
    const width = minWidthOfAnchor ? Math.max(rect.width, box.width) : rect.width;
    const spot = placePopup(box, { width, height: rect.height }, { width: window.innerWidth, height: window.innerHeight });
    setPlace({ ...spot, minWidth: minWidthOfAnchor ? box.width : undefined });
  }, [ref, anchor, minWidthOfAnchor]);
  useLayoutEffect(() => {
    const floating = ref.current;
    if (floating && typeof floating.showPopover === "function") {
      try {
        floating.showPopover();
      } catch {
        // Already shown.
      }
    }
    measure();
    return () => {
      if (floating && typeof floating.hidePopover === "function" && floating.matches(":popover-open")) floating.hidePopover();
    };
  }, [ref, measure]);
  const style: CSSProperties = {
    position: "fixed",
    margin: 0,
    top: place?.top ?? 0,
    left: place?.left ?? 0,
    minWidth: place?.minWidth,
    visibility: place ? undefined : "hidden",
  };
  return { placed: place !== null, style };
}

export interface PopupProps {
  anchor: HTMLElement | Box;
  role: "menu" | "listbox";
  label: string;
  options: PopupOption[];
  onChoose: (id: string) => void;
  onClose: (refocus: boolean) => void;
  className?: string;
  style?: CSSProperties;
}

/** A menu or list picker that drops from its anchor. */
export function Popup({ anchor, role, label, options, onChoose, onClose, className, style }: PopupProps) {
  const ref = useRef<HTMLDivElement>(null);
  usePresence(ref, "popup", { standalone: true, popover: true });
  const { placed, style: placement } = usePlacement(ref, anchor, true);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const onKeyDown = useKeyScope(ref, { layer: true, close: () => closeRef.current(true) });

  const buttons = () => Array.from(ref.current?.querySelectorAll<HTMLButtonElement>(".ui-popup-option:not(:disabled)") ?? []);
  const focusFirst = useCallback(() => {
    const enabled = buttons();
    const marked = enabled.find((button) => button.getAttribute("aria-selected") === "true" || button.getAttribute("aria-checked") === "true");
    (marked ?? enabled[0])?.focus();
  }, []);

  useEffect(() => {
    if (placed) focusFirst();
  }, [placed, focusFirst]);

  useEffect(() => {
    const anchorElement = anchor instanceof HTMLElement ? anchor : null;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (ref.current?.contains(target) || anchorElement?.contains(target)) return;
      if (anchorElement && anchorElement.id && (target as Element).closest?.(`label[for="${anchorElement.id}"]`)) return;
      closeRef.current(false);
    };
    const onScroll = (event: Event) => {
      const target = event.target as Node;
      if (anchorElement && target instanceof Node && target.contains(anchorElement)) closeRef.current(false);
    };
    const onResize = () => closeRef.current(false);
    const onListKey = (event: globalThis.KeyboardEvent) => {
      if (!LIST_KEYS.includes(event.key) || ref.current?.contains(event.target as Node)) return;
      event.preventDefault();
      focusFirst();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    document.addEventListener("keydown", onListKey);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
      document.removeEventListener("keydown", onListKey);
    };
  }, [anchor, focusFirst]);

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Tab") {
      event.preventDefault();
      closeRef.current(true);
      return;
    }
    const enabled = buttons();
    const at = enabled.indexOf(document.activeElement as HTMLButtonElement);
    const move = (to: number) => {
      event.preventDefault();
      enabled[Math.max(0, Math.min(enabled.length - 1, to))]?.focus();
    };
    if (event.key === "ArrowDown") return move(at + 1);
    if (event.key === "ArrowUp") return move(at - 1);
    if (event.key === "Home" || event.key === "PageUp") return move(0);
    if (event.key === "End" || event.key === "PageDown") return move(enabled.length - 1);
    if (event.key.length === 1 && !event.metaKey && !event.ctrlKey && !event.altKey) {
      const match = options.find((option) => !option.disabled && option.shortcut?.toLowerCase() === event.key.toLowerCase());
      if (match) {
        event.preventDefault();
        onChoose(match.id);
        return;
      }
    }
    onKeyDown(event);
  };

  const optionRole = (option: PopupOption) => (role === "listbox" ? "option" : option.checked !== undefined ? "menuitemradio" : "menuitem");
  const drawOption = (option: PopupOption) => (
    <button
      key={option.id}
      type="button"
      className="ui-popup-option"
      role={optionRole(option)}
      disabled={option.disabled}
      data-tone={option.danger ? "danger" : undefined}
      aria-selected={role === "listbox" ? option.selected === true : undefined}
      aria-checked={role === "menu" && option.checked !== undefined ? option.checked : undefined}
      data-hint={option.hint ? "" : undefined}
      tabIndex={-1}
      onClick={() => onChoose(option.id)}
    >
      {option.leading}
      <span className="ui-popup-option-label">
        {option.label}
        {option.hint && <span className="ui-popup-option-hint">{option.hint}</span>}
      </span>
      {option.trailing && <> <span className="ui-trailing">{option.trailing}</span></>}
      {option.checked && <Icon name="check" className="ui-popup-option-check" />}
    </button>
  );
  return (
    <div
      ref={ref}
      popover="manual"
      role={role}
      aria-label={label}
      className={cx("ui-popup", "ui-own-surface", className)}
      style={{ ...style, ...placement }}
      onKeyDown={keyDown}
      onClick={(event) => event.stopPropagation()}
    >
      {drawnInRuns(options, drawOption)}
    </div>
  );
}

/** A button that opens a popup: toggles on click, opens on ArrowDown or ArrowUp. */
export function useMenuTrigger() {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement | null>(null);
  const dismiss = useCallback((refocus: boolean) => {
    setOpen(false);
    if (refocus) anchor.current?.focus();
  }, []);
  const triggerProps = {
    ref: anchor,
    "aria-expanded": open,
    onClick: () => setOpen((was) => !was),
    onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        setOpen(true);
      } else if (event.repeat && (event.key === "Enter" || event.key === " ")) event.preventDefault();
    },
  };
  return { anchor, open, dismiss, triggerProps };
}
