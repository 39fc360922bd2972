import { createContext, useContext, useEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../classes";
import { Icon } from "../icon";
import { DEFAULT_COLORS } from "../text/tokens";

export type ThemeMode = "light" | "dark" | "auto";
export type ResolvedTheme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function subscribeSystem(changed: () => void) {
  if (typeof matchMedia !== "function") return () => undefined;
  const query = matchMedia(DARK_QUERY);
  query.addEventListener("change", changed);
  return () => query.removeEventListener("change", changed);
}
const systemNow = (): ResolvedTheme => (typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches ? "dark" : "light");

/** The system's appearance, followed live. */
export function useSystemTheme(): ResolvedTheme {
  return useSyncExternalStore(subscribeSystem, systemNow, () => "light");
}

const ResolvedThemeContext = createContext<ResolvedTheme>("dark");
export const useResolvedTheme = () => useContext(ResolvedThemeContext);

export function ThemeProvider({ mode, children }: { mode: ThemeMode; children?: ReactNode }) {
  const system = useSystemTheme();
  const resolved: ResolvedTheme = mode === "light" || mode === "dark" ? mode : system;
  return (
    <ResolvedThemeContext value={resolved}>
      <div className="ui-theme" data-theme={resolved}>
        {children}
      </div>
    </ResolvedThemeContext>
  );
}

export interface Look {
  appearance: ResolvedTheme;
  colors?: Record<string, string>;
}

export interface ThemeOption {
  id: string;
  label: ReactNode;
  looks: Look[];
}

function lookStyle(look: Look): CSSProperties {
  const appearance = look.appearance === "light" ? "light" : "dark";
  const colors = { ...DEFAULT_COLORS[appearance], ...(look.colors && typeof look.colors === "object" ? look.colors : {}) };
  const style: Record<string, string> = {};
  for (const [name, value] of Object.entries(colors)) if (typeof value === "string") style[`--color-${name}`] = value;
  return style as CSSProperties;
}

/** A miniature window in a look's colours. */
function Preview({ looks }: { looks: Look[] }) {
  return (
    <div className={cx("ui-theme-preview", looks.length >= 2 && "ui-theme-preview-split")} aria-hidden="true">
      {looks.map((look, at) => (
        <div key={at} className="ui-theme-look" data-theme-look={at} data-theme={look.appearance === "light" ? "light" : "dark"} style={lookStyle(look)}>
          <div className="ui-theme-look-sidebar">
            <span className="ui-theme-look-nav" data-on="" />
            <span className="ui-theme-look-nav" />
            <span className="ui-theme-look-nav" />
          </div>
          <div className="ui-theme-look-main">
            <span className="ui-theme-look-title" />
            {(["accent", "success", "warning"] as const).map((tone, row) => (
              <span key={tone} className="ui-theme-look-row">
                <span className="ui-theme-look-dot" data-tone={tone} />
                <span className="ui-theme-look-text" data-short={row === 1 ? "" : undefined} />
              </span>
            ))}
            <span className="ui-theme-look-button" />
          </div>
        </div>
      ))}
    </div>
  );
}

/**
 * Theme options with previews: hovering or focusing one shows it on the window for a moment
 * (`onPreview`), choosing one keeps it (`onChange`).
 */
export function ThemePicker({
  label,
  options,
  value,
  disabled = false,
  onPreview,
  onChange,
  className,
  style,
}: {
  label: string;
  options: ThemeOption[];
  value?: string;
  disabled?: boolean;
  onPreview?: (id?: string) => void;
  onChange?: (id: string) => void;
} & { className?: string; style?: CSSProperties }) {
  const shown = Array.isArray(options) ? options.filter((option) => option && typeof option === "object" && typeof option.id === "string") : [];
  const [focused, setFocused] = useState<string | null>(null);
  const asked = useRef<string | undefined>(undefined);
  const list = useRef<HTMLDivElement>(null);
  const current = useRef({ value, onPreview });
  current.current = { value, onPreview };

  const preview = (id: string | undefined) => {
    const wanted = id === current.current.value ? undefined : id;
    if (wanted === asked.current) return;
    asked.current = wanted;
    current.current.onPreview?.(wanted);
  };
  const endPreview = () => preview(undefined);
  useEffect(
    () => () => {
      if (asked.current !== undefined) current.current.onPreview?.(undefined);
    },
    [],
  );

  const choose = (id: string) => {
    if (disabled || id === value) return;
    asked.current = undefined;
    onChange?.(id);
  };
  const focusable = focused !== null && shown.some((option) => option.id === focused) ? focused : shown.some((option) => option.id === value) ? value : shown[0]?.id;
  const focusAt = (at: number) => list.current?.querySelectorAll<HTMLElement>("[data-theme-option]")[at]?.focus();
  const key = (event: KeyboardEvent, at: number, id: string) => {
    const last = shown.length - 1;
    const to: Record<string, number> = { ArrowRight: Math.min(last, at + 1), ArrowDown: Math.min(last, at + 1), ArrowLeft: Math.max(0, at - 1), ArrowUp: Math.max(0, at - 1), Home: 0, End: last };
    if (event.key in to) {
      event.preventDefault();
      focusAt(to[event.key]);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      choose(id);
    } else if (event.key === "Escape" && asked.current !== undefined) {
      event.preventDefault();
      event.stopPropagation();
      endPreview();
    }
  };
  return (
    <div
      ref={list}
      role="listbox"
      aria-label={label}
      aria-disabled={disabled || undefined}
      className={cx("ui-theme-picker", className)}
      style={style}
      onPointerLeave={() => preview(focused ?? undefined)}
      onBlur={(event) => {
        if (list.current?.contains(event.relatedTarget as Node | null)) return;
        setFocused(null);
        // A focus that leaves with the window (another app in front) keeps the preview.
        if (document.hasFocus()) endPreview();
      }}
    >
      {shown.map((option, at) => {
        const selected = option.id === value;
        return (
          <div
            key={option.id}
            role="option"
            className="ui-theme-option"
            data-theme-option={option.id}
            aria-selected={selected}
            tabIndex={option.id === focusable ? 0 : -1}
            onPointerEnter={() => preview(option.id)}
            onFocus={() => {
              setFocused(option.id);
              preview(option.id);
            }}
            onClick={() => choose(option.id)}
            onKeyDown={(event) => key(event, at, option.id)}
          >
            <Preview looks={Array.isArray(option.looks) && option.looks.length > 0 ? option.looks : [{ appearance: "light" }]} />
            <span className="ui-theme-option-label">
              <span className="ui-theme-option-name">{option.label}</span>
              {selected ? <Icon name="check" className="ui-theme-option-check" /> : null}
            </span>
          </div>
        );
      })}
    </div>
  );
}
