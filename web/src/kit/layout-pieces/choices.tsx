import { useEffect, useId, useLayoutEffect, useRef, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../classes";

export interface ChoiceOption {
  id: string;
  label: ReactNode;
  trailing?: ReactNode;
}

type Styled = { className?: string; style?: CSSProperties };

const optionsOf = (options: unknown): ChoiceOption[] =>
  Array.isArray(options) ? options.filter((option): option is ChoiceOption => !!option && typeof option === "object" && typeof option.id === "string") : [];

// The options' ids as one text: the same options drawn again read the same.
const optionKeys = (options: readonly ChoiceOption[]) => JSON.stringify(options.map((option) => option.id));

/** Places the list's marker over the chosen option, sliding only after its first placement. */
function useMarker(list: React.RefObject<HTMLElement | null>, chosen: number, options: string) {
  const place = useRef<() => void>(() => undefined);
  place.current = () => {
    const element = list.current;
    if (!element) return;
    const option = chosen >= 0 ? (element.querySelectorAll<HTMLElement>("[data-ui-option]")[chosen] ?? null) : null;
    const box = option?.getBoundingClientRect();
    if (!option || !box || box.width === 0) {
      element.removeAttribute("data-ui-marked");
      element.removeAttribute("data-ui-marker-moves");
      for (const name of ["x", "y", "width", "height"]) element.style.removeProperty(`--ui-marker-${name}`);
      return;
    }
    const outer = element.getBoundingClientRect();
    // The list scrolls when its options are wider than it: the marker is placed in its content.
    const left = box.left - outer.left - element.clientLeft + element.scrollLeft;
    element.style.setProperty("--ui-marker-x", `${left}px`);
    element.style.setProperty("--ui-marker-y", `${box.top - outer.top - element.clientTop + element.scrollTop}px`);
    element.style.setProperty("--ui-marker-width", `${box.width}px`);
    element.style.setProperty("--ui-marker-height", `${box.height}px`);
    if (!element.hasAttribute("data-ui-marked")) {
      element.setAttribute("data-ui-marked", "");
      requestAnimationFrame(() => {
        if (element.hasAttribute("data-ui-marked")) element.setAttribute("data-ui-marker-moves", "");
      });
    }
  };
  // The chosen option is kept in view inside a list that scrolls, without scrolling the page: when
  // it is chosen and when the options change size (a font that loads).
  const show = useRef<() => void>(() => undefined);
  show.current = () => {
    const element = list.current;
    const option = chosen >= 0 ? (element?.querySelectorAll<HTMLElement>("[data-ui-option]")[chosen] ?? null) : null;
    if (!element || !option || element.scrollWidth <= element.clientWidth) return;
    const outer = element.getBoundingClientRect();
    const box = option.getBoundingClientRect();
    if (box.left < outer.left) element.scrollLeft -= outer.left - box.left;
    else if (box.right > outer.right) element.scrollLeft += box.right - outer.right;
  };
  useLayoutEffect(() => place.current());
  useLayoutEffect(() => {
    show.current();
    place.current();
  }, [chosen]);
  // One observer while the options stay the same ones: made anew at every drawing, each new one
  // measured the list and every option again, and the web process kept a little of each.
  useEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      show.current();
      place.current();
    });
    observer.observe(element);
    for (const option of element.querySelectorAll("[data-ui-option]")) observer.observe(option);
    return () => observer.disconnect();
  }, [list, options]);
}

/** Arrow keys (wrapping), Home and End over a row of options; the new one takes the focus and the value. */
function choiceKey(event: KeyboardEvent, at: number, count: number): number | null {
  if (event.metaKey || event.ctrlKey || event.altKey || count === 0) return null;
  switch (event.key) {
    case "ArrowRight":
    case "ArrowDown":
      return (at + 1) % count;
    case "ArrowLeft":
    case "ArrowUp":
      return (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/**
 * A row of options with one chosen: its marker, the one option Tab reaches, and the keys that move
 * the focus (to what `focused` selects in each option) and the value together.
 */
function useChoiceRow(options: ChoiceOption[], value: string | undefined, onChange: ((id: string) => void) | undefined, focused: string) {
  const list = useRef<HTMLDivElement>(null);
  const shown = optionsOf(options);
  const chosen = shown.findIndex((option) => option.id === value);
  const focusable = chosen >= 0 ? chosen : 0;
  useMarker(list, chosen, optionKeys(shown));
  const move = (event: KeyboardEvent, at: number) => {
    const next = choiceKey(event, at, shown.length);
    if (next === null) return;
    event.preventDefault();
    list.current?.querySelectorAll<HTMLElement>(focused)[next]?.focus();
    if (shown[next].id !== value) onChange?.(shown[next].id);
  };
  return { list, shown, chosen, focusable, move };
}

export function Tabs({
  label,
  options,
  value,
  onChange,
  children,
  className,
  style,
}: { label: string; options: ChoiceOption[]; value?: string; onChange?: (id: string) => void; children?: ReactNode } & Styled) {
  const id = useId();
  const { list, shown, chosen, focusable, move } = useChoiceRow(options, value, onChange, "[data-ui-option]");
  return (
    <div className={cx("ui-tabs", className)} style={style}>
      <div ref={list} role="tablist" aria-label={label} className="ui-tabs-list">
        <span className="ui-choice-marker" aria-hidden="true" />
        {shown.map((option, at) => (
          <button
            key={option.id}
            type="button"
            role="tab"
            id={`${id}-tab-${at}`}
            className="ui-tab"
            data-ui-option=""
            data-ui-chosen={at === chosen ? "" : undefined}
            aria-selected={at === chosen}
            aria-controls={`${id}-panel`}
            tabIndex={at === focusable ? 0 : -1}
            onClick={() => option.id !== value && onChange?.(option.id)}
            onKeyDown={(event) => move(event, at)}
          >
            <span className="ui-tab-label">{option.label}</span>
            {option.trailing !== undefined ? <span className="ui-tab-trailing">{option.trailing}</span> : null}
          </button>
        ))}
      </div>
      <div
        role="tabpanel"
        id={`${id}-panel`}
        className="ui-tabs-panel"
        aria-labelledby={chosen >= 0 ? `${id}-tab-${chosen}` : undefined}
        aria-label={chosen >= 0 ? undefined : label}
      >
        {children}
      </div>
    </div>
  );
}

export function SegmentedControl({ label, options, value, onChange, className, style }: { label: string; options: ChoiceOption[]; value?: string; onChange?: (id: string) => void } & Styled) {
  const name = useId();
  const { list, shown, chosen, focusable, move } = useChoiceRow(options, value, onChange, "[data-ui-option] input");
  return (
    <div ref={list} role="radiogroup" aria-label={label} className={cx("ui-segmented", className)} style={style}>
      <span className="ui-choice-marker" aria-hidden="true" />
      {shown.map((option, at) => (
        <label key={option.id} className="ui-segment" data-ui-option="" data-ui-chosen={at === chosen ? "" : undefined}>
          <input
            type="radio"
            className="ui-segment-input"
            name={name}
            value={option.id}
            checked={at === chosen}
            tabIndex={at === focusable ? 0 : -1}
            onChange={() => option.id !== value && onChange?.(option.id)}
            onKeyDown={(event) => move(event, at)}
          />
          <span className="ui-segment-label">{option.label}</span>
          {option.trailing !== undefined ? <span className="ui-segment-trailing">{option.trailing}</span> : null}
        </label>
      ))}
    </div>
  );
}
