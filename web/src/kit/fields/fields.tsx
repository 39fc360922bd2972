import { useRef, useState, type CSSProperties, type ReactNode, type Ref } from "react";
import { cx } from "../classes";
import { Icon } from "../icon";
import { Popover, Popup } from "../overlays";
import { Button } from "../button";
import { CommandList, type CommandItem } from "../lists/command-list";
import { useWords } from "../../words/use-words";
import { FieldFrame, FieldHint, useFieldIds, type FrameProps } from "./frame";
import { withKeys, withPlaces } from "../react-keys";

export type { FrameProps } from "./frame";

export function TextField({
  value,
  onChange,
  placeholder,
  type = "text",
  ref,
  onBlur,
  ...frame
}: FrameProps & {
  value?: string;
  onChange?: (text: string) => void;
  placeholder?: string;
  type?: string;
  ref?: Ref<HTMLInputElement>;
  onBlur?: () => void;
}) {
  const ids = useFieldIds(frame);
  return (
    <FieldFrame frame={frame} ids={ids}>
      <input
        ref={ref}
        className="ui-input"
        type={type}
        value={value ?? ""}
        placeholder={placeholder}
        onChange={(event) => onChange?.(event.target.value)}
        onBlur={onBlur}
        {...ids.controlProps}
      />
    </FieldFrame>
  );
}

/** A number input: blank reports null; text the browser cannot read stays as typed, marked invalid. */
export function NumberField({
  value,
  onChange,
  min,
  max,
  step = "any",
  ...frame
}: FrameProps & {
  value?: number | null;
  onChange?: (value: number | null) => void;
  min?: number;
  max?: number;
  step?: number | "any";
}) {
  const [unreadable, setUnreadable] = useState(false);
  const ids = useFieldIds(frame);
  const shown = typeof value === "number" && Number.isFinite(value) ? String(value) : "";
  return (
    <FieldFrame frame={frame} ids={ids}>
      <input
        className="ui-input ui-tabular"
        type="number"
        {...(unreadable ? {} : { value: shown })}
        min={min}
        max={max}
        step={step}
        onChange={(event) => {
          const input = event.target;
          if (input.value === "" && input.validity?.badInput) {
            // Reporting null here would lose what the person typed.
            setUnreadable(true);
            return;
          }
          setUnreadable(false);
          if (input.value === "") onChange?.(null);
          else {
            const number = Number(input.value);
            if (Number.isFinite(number)) onChange?.(number);
          }
        }}
        {...ids.controlProps}
        aria-invalid={ids.hasError || unreadable || undefined}
      />
    </FieldFrame>
  );
}

function useBlankLook(value: string | undefined) {
  const [badOnBlur, setBadOnBlur] = useState(false);
  const [seen, setSeen] = useState(value);
  if (seen !== value) {
    setSeen(value);
    setBadOnBlur(false);
  }
  const empty = (value ?? "") === "" && !badOnBlur;
  return {
    empty,
    props: {
      "data-empty": empty ? "" : undefined,
      onBlur: (event: React.FocusEvent<HTMLInputElement>) => setBadOnBlur(event.target.validity?.badInput === true),
    },
  };
}

export function DateField({
  value,
  onChange,
  placeholder,
  min,
  max,
  ...frame
}: FrameProps & { value?: string; onChange?: (text: string) => void; placeholder?: string; min?: string; max?: string }) {
  const ids = useFieldIds(frame);
  const blank = useBlankLook(value);
  return (
    <FieldFrame frame={frame} ids={ids}>
      <span className="ui-date-control">
        <input
          className="ui-input ui-tabular"
          type="date"
          value={value ?? ""}
          min={min}
          max={max}
          onChange={(event) => onChange?.(event.target.value)}
          {...blank.props}
          {...ids.controlProps}
        />
        {blank.empty && placeholder && (
          <span className="ui-date-placeholder" aria-hidden="true">
            {placeholder}
          </span>
        )}
      </span>
    </FieldFrame>
  );
}

export function TimeField({ value, onChange, step, ...frame }: FrameProps & { value?: string; onChange?: (text: string) => void; step?: number }) {
  const ids = useFieldIds(frame);
  const blank = useBlankLook(value);
  return (
    <FieldFrame frame={frame} ids={ids}>
      <input
        className="ui-input ui-tabular"
        type="time"
        value={value ?? ""}
        step={step}
        onChange={(event) => onChange?.(event.target.value)}
        {...blank.props}
        {...ids.controlProps}
      />
    </FieldFrame>
  );
}

export function TextAreaField({
  value,
  onChange,
  placeholder,
  rows = 3,
  onBlur,
  ...frame
}: FrameProps & { value?: string; onChange?: (text: string) => void; placeholder?: string; rows?: number; onBlur?: () => void }) {
  const ids = useFieldIds(frame);
  return (
    <FieldFrame frame={frame} ids={ids}>
      <textarea
        className="ui-input ui-textarea"
        value={value ?? ""}
        placeholder={placeholder}
        rows={rows}
        onChange={(event) => onChange?.(event.target.value)}
        onBlur={onBlur}
        {...ids.controlProps}
      />
    </FieldFrame>
  );
}

export interface SelectOption<T = unknown> {
  value: T;
  label: string;
  leading?: ReactNode;
  trailing?: ReactNode;
}
export interface SelectGroup<T = unknown> {
  label: string;
  options: Array<SelectOption<T>>;
}
export interface FlatOption<T = unknown> extends SelectOption<T> {
  id: string;
  group?: { key: string; label: string };
}

/** Options and groups flattened in order; each id is its position, each group key its position. */
export function flattenOptions<T>(entries: ReadonlyArray<SelectOption<T> | SelectGroup<T>> | undefined): Array<FlatOption<T>> {
  const flat: Array<FlatOption<T>> = [];
  (Array.isArray(entries) ? entries : []).forEach((entry, at) => {
    if (!entry || typeof entry !== "object") return;
    if ("options" in entry && Array.isArray(entry.options)) {
      for (const option of entry.options) flat.push({ ...option, id: String(flat.length), group: { key: String(at), label: entry.label } });
    } else if ("label" in entry) flat.push({ ...(entry as SelectOption<T>), id: String(flat.length) });
  });
  return flat;
}

export function SelectField<T>({
  value,
  options,
  onChange,
  placeholder = "",
  ...frame
}: FrameProps & { value?: T; options: ReadonlyArray<SelectOption<T> | SelectGroup<T>>; onChange?: (value: T) => void; placeholder?: string }) {
  const ids = useFieldIds(frame);
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const flat = flattenOptions(options);
  const chosen = flat.find((option) => Object.is(option.value, value));
  const valueId = `${ids.control}-value`;
  return (
    <FieldFrame frame={frame} ids={ids}>
      <button
        ref={trigger}
        type="button"
        className="ui-input ui-select"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-labelledby={`${ids.label} ${valueId}`}
        onClick={() => setOpen((was) => !was)}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            setOpen(true);
          }
        }}
        {...ids.controlProps}
      >
        {chosen?.leading}
        <span id={valueId} className="ui-select-value" data-tone={chosen ? undefined : "neutral"}>
          {chosen ? chosen.label : placeholder}
        </span>
        {chosen?.trailing && <span className="ui-trailing">{chosen.trailing}</span>}
        <Icon name="chevron-down" />
      </button>
      {open && trigger.current && (
        <Popup
          anchor={trigger.current}
          role="listbox"
          label={typeof frame.label === "string" ? frame.label : ""}
          options={flat.map((option) => ({
            id: option.id,
            label: option.label,
            leading: option.leading,
            trailing: option.trailing,
            selected: option === chosen,
            group: option.group,
          }))}
          onChoose={(id) => {
            setOpen(false);
            trigger.current?.focus();
            const option = flat.find((each) => each.id === id);
            if (option) onChange?.(option.value);
          }}
          onClose={(refocus) => {
            setOpen(false);
            if (refocus) trigger.current?.focus();
          }}
        />
      )}
    </FieldFrame>
  );
}

/** What a combobox trigger shows and reads for the chosen labels. */
export function comboboxText(labels: readonly string[], placeholder: string): { shown: string; more: string | null; full: string } {
  if (labels.length === 0) return { shown: placeholder, more: null, full: "" };
  if (labels.length === 1) return { shown: labels[0], more: null, full: labels[0] };
  return { shown: labels.slice(0, 2).join(", "), more: labels.length > 2 ? `+${labels.length - 2}` : null, full: labels.join(", ") };
}

/** The new value list of a multiple combobox after toggling one option. */
export function toggledValues<T>(current: readonly T[], options: ReadonlyArray<{ value: T }>, toggled: T): T[] {
  const isOption = (value: T) => options.some((option) => Object.is(option.value, value));
  const has = current.some((value) => Object.is(value, toggled));
  const chosen = new Set<T>(has ? current.filter((value) => !Object.is(value, toggled)) : [...current, toggled]);
  const strays = current.filter((value) => !isOption(value));
  return [...strays, ...options.map((option) => option.value).filter((value) => chosen.has(value))];
}

export function Combobox<T>({
  options,
  placeholder = "",
  searchLabel,
  multiple = false,
  value,
  onChange,
  done = false,
  ...frame
}: FrameProps & {
  options: ReadonlyArray<SelectOption<T> | SelectGroup<T>>;
  placeholder?: string;
  searchLabel?: string;
  multiple?: boolean;
  value?: T | T[] | null;
  onChange?: (value: T | T[]) => void;
  done?: boolean;
}) {
  const word = useWords();
  const ids = useFieldIds(frame);
  const [open, setOpen] = useState(false);
  const [width, setWidth] = useState<number | undefined>(undefined);
  const trigger = useRef<HTMLButtonElement>(null);
  const flat = flattenOptions(options);
  const values: T[] = multiple ? (Array.isArray(value) ? value : []) : value === undefined || value === null ? [] : [value as T];
  const isChosen = (option: FlatOption<T>) => values.some((each) => Object.is(each, option.value));
  const chosen = flat.filter(isChosen);
  const text = comboboxText(
    chosen.map((option) => option.label),
    placeholder,
  );
  const valueId = `${ids.control}-value`;
  const close = () => {
    setOpen(false);
    trigger.current?.focus();
  };
  const items: CommandItem[] = flat.map((option) => ({
    id: option.id,
    label: option.label,
    leading: option.leading,
    trailing: option.trailing,
    chosen: isChosen(option),
    group: option.group,
  }));
  const label = typeof frame.label === "string" ? frame.label : "";
  return (
    <FieldFrame frame={frame} ids={ids}>
      <button
        ref={trigger}
        type="button"
        className="ui-input ui-select"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-labelledby={`${ids.label} ${valueId}`}
        onClick={() => {
          setWidth(trigger.current?.getBoundingClientRect().width);
          setOpen((was) => !was);
        }}
        {...ids.controlProps}
      >
        {chosen.length === 1 && chosen[0].leading}
        <span className="ui-select-value" data-tone={chosen.length === 0 ? "neutral" : undefined} aria-hidden="true">
          {text.shown}
        </span>
        {chosen.length === 1 && chosen[0].trailing && <span className="ui-trailing">{chosen[0].trailing}</span>}
        {text.more && (
          <span className="ui-trailing" aria-hidden="true">
            {text.more}
          </span>
        )}
        <span id={valueId} className="ui-visually-hidden">
          {text.full || placeholder}
        </span>
        <Icon name="chevron-down" />
      </button>
      {open && trigger.current && (
        <Popover anchor={trigger.current} label={label} onClose={() => setOpen(false)} className="ui-combobox-popover" style={{ "--ui-combobox-width": `${width ?? 0}px` } as CSSProperties}>
          <CommandList
            label={label}
            items={items}
            multiple={multiple}
            searchLabel={searchLabel}
            onChoose={(id) => {
              const option = flat.find((each) => each.id === id);
              if (!option) return;
              if (multiple) onChange?.(toggledValues(values, flat, option.value));
              else {
                close();
                onChange?.(option.value);
              }
            }}
          />
          {done && (
            <div className="ui-combobox-done">
              <Button size="sm" onClick={close}>
                {word("kit.done")}
              </Button>
            </div>
          )}
        </Popover>
      )}
    </FieldFrame>
  );
}

export function ScaleField<T extends string | number>({
  label,
  description,
  error,
  disabled = false,
  steps,
  value,
  onChange,
  low,
  high,
  className,
  style,
}: {
  label?: ReactNode;
  description?: ReactNode;
  error?: ReactNode;
  disabled?: boolean;
  steps: readonly T[];
  value?: T | null;
  onChange?: (step: T) => void;
  low?: ReactNode;
  high?: ReactNode;
  className?: string;
  style?: CSSProperties;
}) {
  const ids = useFieldIds({ description, error, disabled });
  return (
    <fieldset className={cx("ui-scale", className)} style={style} disabled={disabled} aria-describedby={ids.hasHint ? ids.hint : undefined}>
      <legend className="ui-scale-label">{label}</legend>
      <div className="ui-scale-steps">
        {withPlaces(steps).map(([step, key]) => (
          <label key={key} className="ui-scale-step">
            <input type="radio" name={ids.control} checked={Object.is(step, value)} onChange={() => onChange?.(step)} aria-invalid={ids.hasError || undefined} />
            <span>{String(step)}</span>
          </label>
        ))}
      </div>
      {(low !== undefined || high !== undefined) && (
        <div className="ui-scale-ends">
          <span>{low}</span>
          <span>{high}</span>
        </div>
      )}
      <FieldHint ids={ids} error={error} description={description} />
    </fieldset>
  );
}

export function Checkbox({ checked = false, onChange, ...frame }: FrameProps & { checked?: boolean; onChange?: (checked: boolean) => void }) {
  const ids = useFieldIds(frame);
  return (
    <div className={cx("ui-checkbox", frame.className)} style={frame.style}>
      <label className="ui-checkbox-line">
        <span className="ui-checkbox-box">
          <input type="checkbox" checked={checked} onChange={(event) => onChange?.(event.target.checked)} {...ids.controlProps} />
          <Icon name="check" />
        </span>
        <span id={ids.label} className={frame.labelHidden ? "ui-visually-hidden" : "ui-checkbox-label"}>
          {frame.label}
        </span>
      </label>
      <FieldHint ids={ids} error={frame.error} description={frame.description} />
    </div>
  );
}

export function RadioGroup({
  options,
  value,
  onChange,
  ...frame
}: FrameProps & { options: ReadonlyArray<{ id: string; label: ReactNode; description?: ReactNode }>; value?: string | null; onChange?: (id: string) => void }) {
  const ids = useFieldIds(frame);
  return (
    <fieldset className={cx("ui-radio-group", frame.className)} style={frame.style} disabled={frame.disabled} aria-describedby={ids.hasHint ? ids.hint : undefined}>
      <legend id={ids.label} className={frame.labelHidden ? "ui-visually-hidden" : "ui-field-label"}>
        {frame.label}
      </legend>
      {withKeys(options, (option) => option.id).map(([option, key]) => (
        <label key={key} className="ui-radio">
          <input type="radio" name={ids.control} checked={option.id === value} onChange={() => onChange?.(option.id)} aria-invalid={ids.hasError || undefined} />
          <span className="ui-radio-words">
            {option.label}
            {option.description && <span className="ui-radio-description">{option.description}</span>}
          </span>
        </label>
      ))}
      <FieldHint ids={ids} error={frame.error} description={frame.description} />
    </fieldset>
  );
}

/** How much of a slider's track is filled, as a percentage. */
export function sliderFill(value: number, min: number, max: number): number {
  if (!(max > min) || !Number.isFinite(value)) return 0;
  return ((Math.min(max, Math.max(min, value)) - min) / (max - min)) * 100;
}

export function Slider({
  value,
  onChange,
  min = 0,
  max = 100,
  step = 1,
  valueText,
  ...frame
}: FrameProps & { value: number; onChange?: (value: number) => void; min?: number; max?: number; step?: number; valueText?: string }) {
  const ids = useFieldIds(frame);
  // Module code may hand anything; a range input cannot show null.
  const finite = (n: unknown, otherwise: number) => (typeof n === "number" && Number.isFinite(n) ? n : otherwise);
  const low = finite(min, 0);
  const high = finite(max, 100);
  const shown = finite(value, low);
  const text = valueText ?? String(shown);
  return (
    <FieldFrame
      frame={frame}
      ids={ids}
      aside={
        <output className="ui-slider-value ui-tabular" aria-hidden="true" htmlFor={ids.control}>
          {text}
        </output>
      }
    >
      <input
        className="ui-slider-input"
        type="range"
        value={shown}
        min={low}
        max={high}
        step={step}
        aria-valuetext={text}
        style={{ "--ui-slider-filled": `${sliderFill(shown, low, high)}%` } as CSSProperties}
        onChange={(event) => onChange?.(Number(event.target.value))}
        {...ids.controlProps}
      />
    </FieldFrame>
  );
}

export function Toggle({
  label,
  labelHidden = false,
  checked = false,
  onChange,
  disabled = false,
  className,
  style,
}: {
  label: ReactNode;
  labelHidden?: boolean;
  checked?: boolean;
  onChange?: (checked: boolean) => void;
  disabled?: boolean;
  className?: string;
  style?: CSSProperties;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      className={cx("ui-toggle", className)}
      style={style}
      onClick={() => onChange?.(!checked)}
      onKeyDown={(event) => {
        if (event.repeat && (event.key === "Enter" || event.key === " ")) event.preventDefault();
      }}
    >
      <span className="ui-toggle-track">
        <span className="ui-toggle-thumb" />
      </span>
      <span className={labelHidden ? "ui-visually-hidden" : "ui-toggle-label"}>{label}</span>
    </button>
  );
}
