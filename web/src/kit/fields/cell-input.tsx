import { useId, useRef, useState, type CSSProperties, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../classes";
import { Icon } from "../icon";
import { useKeyScope } from "../key-scope";
import { currentLanguage } from "../../words/current";
import { useWords } from "../../words/use-words";

const SAVE_FAILED: Record<string, string> = {
  en: "Couldn't save this change. Try again in a moment.",
  sv: "Det gick inte att spara ändringen. Försök igen om en stund.",
};

function saveFailedText(): string {
  const language = currentLanguage().split("-")[0];
  return SAVE_FAILED[language] ?? SAVE_FAILED.en;
}

/** A form that submits on Enter through its key scope: Enter presses its one default button. */
export function Form({ children, onSubmit, className, style }: { children?: ReactNode; onSubmit?: () => void; className?: string; style?: CSSProperties }) {
  const ref = useRef<HTMLFormElement>(null);
  const onKeyDown = useKeyScope(ref, {});
  return (
    <form
      ref={ref}
      className={cx("ui-form", className)}
      style={style}
      onKeyDown={(event) => {
        if (event.key === "Enter" && event.repeat) {
          event.preventDefault();
          return;
        }
        onKeyDown(event);
      }}
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit?.();
      }}
    >
      {children}
    </form>
  );
}

export type Parsed<T> = { value: T } | { error: string };

export interface CellInputProps<T> {
  label: string;
  value: T;
  format?: (value: T) => string;
  parse?: (text: string) => Parsed<T>;
  onSave?: (value: T) => unknown;
  equals?: (a: T, b: T) => boolean;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  style?: CSSProperties;
}

const plainFormat = (value: unknown) => (value === null || value === undefined ? "" : String(value));
const plainParse = (text: string) => ({ value: text as unknown });

/** An in-table input that saves on its own and shows the saved value until the new one arrives. */
export function CellInput<T>({ label, value, format, parse, onSave, equals = Object.is, placeholder, disabled = false, className, style }: CellInputProps<T>) {
  const hintId = `ui-cell-${useId().replace(/[^A-Za-z0-9_-]/g, "")}-hint`;
  const [edit, setEdit] = useState<string | null>(null);
  const [pending, setPending] = useState<{ attempt: number; value: T } | null>(null);
  const [hint, setHint] = useState<{ text: string; failed: boolean } | null>(null);
  const attempts = useRef(0);
  const editRef = useRef<string | null>(null);
  // Bumped on each keystroke, so a failed save knows whether the person typed again.
  const typing = useRef(0);
  const [seenValue, setSeenValue] = useState(value);
  if (!Object.is(seenValue, value)) {
    // The caller's new value has arrived: the saved value need not be held any longer.
    setSeenValue(value);
    if (pending) setPending(null);
  }
  const show = (format ?? plainFormat) as (value: T) => string;
  const read = (parse ?? plainParse) as (text: string) => Parsed<T>;
  const setEditText = (text: string | null) => {
    editRef.current = text;
    setEdit(text);
  };

  const commit = () => {
    const text = editRef.current;
    if (text === null) return;
    let parsed: Parsed<T>;
    try {
      parsed = read(text);
    } catch (problem) {
      parsed = { error: problem instanceof Error ? problem.message : String(problem) };
    }
    if (!parsed || typeof parsed !== "object" || "error" in parsed) {
      setHint({ text: parsed && "error" in parsed ? String(parsed.error) : "", failed: false });
      return;
    }
    setEditText(null);
    setHint(null);
    const current = pending ? pending.value : value;
    if (equals(parsed.value, current)) return;
    const attempt = ++attempts.current;
    const typedAt = typing.current;
    setPending({ attempt, value: parsed.value });
    const failed = () => {
      if (attempts.current !== attempt) return;
      setPending((now) => (now?.attempt === attempt ? null : now));
      if (typing.current === typedAt) setEditText(text);
      setHint({ text: saveFailedText(), failed: true });
    };
    // On success the saved value stays shown until the caller's new value arrives.
    const succeeded = () => undefined;
    try {
      const result = onSave?.(parsed.value);
      if (result && typeof (result as Promise<unknown>).then === "function") (result as Promise<unknown>).then(succeeded, failed);
      else succeeded();
    } catch {
      failed();
    }
  };

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      if (event.repeat || event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      commit();
    } else if (event.key === "Escape" && (editRef.current !== null || hint)) {
      event.preventDefault();
      event.stopPropagation();
      setEditText(null);
      setHint(null);
    }
  };

  const shown = edit ?? show(pending ? pending.value : value);
  return (
    <span className={cx("ui-cell-input", className)} style={style}>
      <input
        className="ui-cell-input-control"
        type="text"
        size={1}
        spellCheck={false}
        autoComplete="off"
        aria-label={label}
        aria-invalid={hint ? true : undefined}
        aria-describedby={hint ? hintId : undefined}
        placeholder={placeholder}
        disabled={disabled}
        value={shown}
        onChange={(event) => {
          typing.current++;
          setEditText(event.target.value);
        }}
        onBlur={commit}
        onKeyDown={keyDown}
      />
      {hint && (
        <span id={hintId} className={cx("ui-cell-input-hint", hint.failed && "ui-cell-input-failed")}>
          {hint.text}
        </span>
      )}
    </span>
  );
}

/** A line that adds an item by typing; the text comes back when the add fails. */
export function AddRow({ label, onAdd, className, style }: { label: string; onAdd?: (text: string) => unknown; className?: string; style?: CSSProperties }) {
  useWords();
  const [text, setText] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = text.trim();
    if (trimmed === "") return;
    setText("");
    const restore = () => setText((now) => (now === "" ? text : now));
    try {
      const result = onAdd?.(trimmed);
      if (result && typeof (result as Promise<unknown>).then === "function") (result as Promise<unknown>).then(undefined, restore);
    } catch {
      restore();
    }
  };
  return (
    <form className={cx("ui-add-row", "ui-reaches-edge", className)} style={style} onSubmit={submit}>
      <span className="ui-add-row-mark" aria-hidden="true">
        <Icon name="plus" />
      </span>
      <input className="ui-add-row-input" aria-label={label} placeholder={label} value={text} onChange={(event) => setText(event.target.value)} />
    </form>
  );
}
