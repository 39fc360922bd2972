import { createContext, useCallback, useContext, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { cx } from "../classes";
import { inertBehind } from "./inert-behind";

export interface DialogScopeValue {
  element: HTMLElement | null;
  cover: (close: () => void) => () => void;
}

export interface DialogLayer {
  scope: DialogScopeValue;
  covering: boolean;
  mount: (element: HTMLElement | null) => void;
  closeTop: () => void;
}

/**
 * A region of the window that dialogs are confined to, with its stack of covers. While a dialog is
 * open, what the layer's box lies over is inert, unless the page makes its parts inert itself.
 */
export function useDialogLayer({ inertCovered = true }: { inertCovered?: boolean } = {}): DialogLayer {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [count, setCount] = useState(0);
  const covers = useRef<Array<{ close: () => void }>>([]);
  const focusedBefore = useRef<HTMLElement | null>(null);
  const elementRef = useRef<HTMLElement | null>(null);
  const uninert = useRef<(() => void) | null>(null);

  const cover = useCallback((close: () => void) => {
    const entry = { close };
    if (covers.current.length === 0) {
      const active = document.activeElement as HTMLElement | null;
      focusedBefore.current = active && !elementRef.current?.contains(active) ? active : null;
      const box = elementRef.current?.parentElement;
      if (inertCovered && box) uninert.current = inertBehind(box);
    }
    covers.current.push(entry);
    setCount(covers.current.length);
    return () => {
      const at = covers.current.indexOf(entry);
      if (at < 0) return;
      covers.current.splice(at, 1);
      setCount(covers.current.length);
      if (covers.current.length > 0) return;
      // Before focus goes back: it cannot land on an inert part.
      uninert.current?.();
      uninert.current = null;
      const back = focusedBefore.current;
      focusedBefore.current = null;
      const active = document.activeElement;
      const nowhere = !active || active === document.body || (elementRef.current?.contains(active) ?? false);
      if (back && back.isConnected && nowhere) back.focus();
    };
  }, [inertCovered]);
  const closeTop = useCallback(() => covers.current[covers.current.length - 1]?.close(), []);
  const mount = useCallback((next: HTMLElement | null) => {
    elementRef.current = next;
    setElement(next);
  }, []);
  const scope = useMemo(() => ({ element, cover }), [element, cover]);
  return { scope, covering: count > 0, mount, closeTop };
}

export function DialogLayer({ layer, className, style }: { layer: DialogLayer; className?: string; style?: CSSProperties }) {
  const pressedOnBackdrop = useRef(false);
  return (
    <>
      <div
        className="ui-dialog-backdrop"
        aria-hidden="true"
        data-covering={layer.covering ? "" : undefined}
        onPointerDown={(event) => (pressedOnBackdrop.current = event.target === event.currentTarget)}
        onClick={(event) => {
          if (event.target === event.currentTarget && pressedOnBackdrop.current) layer.closeTop();
          pressedOnBackdrop.current = false;
        }}
      />
      <div ref={layer.mount} className={cx("ui-dialog-layer", className)} style={style} data-covering={layer.covering ? "" : undefined} />
    </>
  );
}

const ScopeContext = createContext<DialogScopeValue | null>(null);
const WindowScopeContext = createContext<DialogScopeValue | null>(null);
const OriginContext = createContext<Record<string, string>>({});
export const ViewHidden = createContext(false);
export const ViewCovered = createContext(false);

export function useCovered(): boolean {
  return useContext(ViewCovered);
}

export function DialogScope({ layer, children }: { layer?: DialogLayer | null; children: ReactNode }) {
  return <ScopeContext.Provider value={layer ? layer.scope : null}>{children}</ScopeContext.Provider>;
}

export function WindowDialogScope({ layer, children }: { layer: DialogLayer; children: ReactNode }) {
  return <WindowScopeContext.Provider value={layer.scope}>{children}</WindowScopeContext.Provider>;
}

export function DialogOrigin({ attributes, children }: { attributes: Record<string, string>; children: ReactNode }) {
  return <OriginContext.Provider value={attributes}>{children}</OriginContext.Provider>;
}

export function useDialogPlace(inWindow: boolean): DialogScopeValue | null {
  const scope = useContext(ScopeContext);
  const windowScope = useContext(WindowScopeContext);
  return inWindow ? (windowScope ?? scope) : scope;
}

export function useDialogOrigin(): Record<string, string> {
  return useContext(OriginContext);
}
