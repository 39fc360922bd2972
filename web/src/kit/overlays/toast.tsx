import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { word } from "../../words/current";
import { useWords } from "../../words/use-words";
import { Button, IconButton } from "../button";
import { Icon, type IconName } from "../icon";
import { useListMotion } from "../motion";
import { usePresence } from "../presence";

export const TOAST_MS = 4_000;

export interface ToastInput {
  title: string;
  description?: string;
  tone?: "neutral" | "success" | "danger";
  action?: { label: string; onClick: () => void };
  key?: string;
}

interface ShownToast extends ToastInput {
  id: number;
}

type Show = (toast: ToastInput) => void;
const ShowContext = createContext<Show | null>(null);
type Register = (element: HTMLElement) => () => void;
const HostContext = createContext<Register>(() => () => undefined);

export function useToast(): Show {
  const show = useContext(ShowContext);
  if (!show) throw new Error("useToast must be inside a ToastProvider");
  return show;
}

/** Registers an element where the toast region is drawn; the most recent one wins. */
export function useToastHost(): Register {
  return useContext(HostContext);
}

const TONE_ICON: Record<string, IconName> = {
  neutral: "info",
  success: "circle-check",
  danger: "circle-exclamation-point",
};

function ToastItem({ toast, paused, remove }: { toast: ShownToast; paused: boolean; remove: (id: number) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  usePresence(ref, String(toast.id));
  useEffect(() => {
    if (paused) return;
    const timer = setTimeout(() => remove(toast.id), TOAST_MS);
    return () => clearTimeout(timer);
  }, [paused, remove, toast.id]);
  const tone = toast.tone ?? "neutral";
  const keyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.repeat) return;
    event.preventDefault();
    event.stopPropagation();
    remove(toast.id);
  };
  return (
    <div ref={ref} className="ui-toast" data-tone={tone} data-toast-id={toast.id} onKeyDown={keyDown}>
      <span className="ui-toast-tone" data-tone={tone}>
        <Icon name={TONE_ICON[tone] ?? "info"} />
      </span>
      <div className="ui-toast-text">
        <p className="ui-toast-title">{toast.title}</p>
        {toast.description && <p className="ui-toast-description">{toast.description}</p>}
      </div>
      {toast.action && (
        <Button
          size="sm"
          onClick={() => {
            toast.action?.onClick();
            remove(toast.id);
          }}
        >
          {toast.action.label}
        </Button>
      )}
      <IconButton icon="x" size="sm" label={word("kit.dismiss")} onClick={() => remove(toast.id)} className="ui-toast-dismiss" />
    </div>
  );
}

/** Holds the toasts and draws their region at the most recent host. */
export function ToastProvider({ children }: { children: ReactNode }) {
  useWords();
  const [toasts, setToasts] = useState<ShownToast[]>([]);
  const [hosts, setHosts] = useState<HTMLElement[]>([]);
  const [hovered, setHovered] = useState(false);
  const [focusInside, setFocusInside] = useState(false);
  const nextId = useRef(1);
  const cameFrom = useRef<HTMLElement | null>(null);
  const lastInputKeyboard = useRef(false);
  const region = useRef<HTMLDivElement>(null);

  const show = useCallback<Show>((toast) => {
    const id = nextId.current++;
    setToasts((old) => [...(toast.key === undefined ? old : old.filter((each) => each.key !== toast.key)), { ...toast, id }]);
  }, []);
  const remove = useCallback((id: number) => setToasts((old) => old.filter((each) => each.id !== id)), []);
  const register = useCallback<Register>((element) => {
    setHosts((old) => [...old, element]);
    return () => setHosts((old) => old.filter((each) => each !== element));
  }, []);

  useEffect(() => {
    if (toasts.length === 0) setHovered(false);
  }, [toasts.length]);

  // A toast that had focus went away: after keyboard use, focus moves on instead of falling to the page.
  useEffect(() => {
    if (!focusInside) return;
    const doc = region.current?.ownerDocument;
    if (!doc || (doc.activeElement && doc.activeElement !== doc.body)) return;
    if (!lastInputKeyboard.current) {
      setFocusInside(false);
      return;
    }
    const dismiss = region.current?.querySelector<HTMLButtonElement>(".ui-toast:not([data-leaving]) .ui-toast-dismiss");
    if (dismiss) dismiss.focus();
    else {
      setFocusInside(false);
      if (cameFrom.current?.isConnected) cameFrom.current.focus();
    }
  }, [toasts, focusInside]);

  useEffect(() => {
    const keyboard = (event: globalThis.KeyboardEvent) => {
      if (!event.metaKey && !event.ctrlKey && !event.altKey) lastInputKeyboard.current = true;
    };
    const pointer = () => (lastInputKeyboard.current = false);
    document.addEventListener("keydown", keyboard, true);
    document.addEventListener("pointerdown", pointer, true);
    return () => {
      document.removeEventListener("keydown", keyboard, true);
      document.removeEventListener("pointerdown", pointer, true);
    };
  }, []);

  useListMotion(region, ".ui-toast");
  const host = hosts.length > 0 ? hosts[hosts.length - 1] : null;
  const paused = hovered || focusInside;
  const drawn = (
    <div
      ref={region}
      className="ui-toast-region"
      role="status"
      aria-live="polite"
      data-ui-settled=""
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={(event) => {
        if (!focusInside) {
          const from = event.relatedTarget as HTMLElement | null;
          cameFrom.current = from && !event.currentTarget.contains(from) ? from : cameFrom.current;
        }
        setFocusInside(true);
      }}
      onBlur={(event) => {
        const to = event.relatedTarget as Node | null;
        if (to && to.isConnected && !event.currentTarget.contains(to)) setFocusInside(false);
      }}
    >
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} paused={paused} remove={remove} />
      ))}
    </div>
  );
  const value = useMemo(() => show, [show]);
  return (
    <ShowContext.Provider value={value}>
      <HostContext.Provider value={register}>
        {children}
        {host ? createPortal(drawn, host) : drawn}
      </HostContext.Provider>
    </ShowContext.Provider>
  );
}
