import { useId, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { useWords } from "../../words/use-words";
import { cx } from "../classes";
import { Tooltip } from "../tooltip";
import { composingKey } from "./keys";
import { addressKey, isEmailAddress, recipientsOf, shownNameOf, splitRecipients, type Recipient } from "./recipients";

export const MAX_SUGGESTIONS = 6;

function recipientsIn(value: unknown): Recipient[] {
  if (!Array.isArray(value)) return [];
  return value.filter((each): each is Recipient => each !== null && typeof each === "object" && typeof (each as Recipient).address === "string");
}

/** Addresses as chips, with suggestions as the person types; the chips are reachable with the arrow keys. */
export function RecipientField({
  label,
  value,
  onChange,
  suggest,
  placeholder,
  className,
  style,
}: {
  label: string;
  value?: readonly Recipient[];
  onChange?: (recipients: Recipient[]) => void;
  suggest?: (text: string) => readonly Recipient[];
  placeholder?: string;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const chosen = recipientsIn(value);
  const [entry, setEntry] = useState("");
  const [highlight, setHighlight] = useState<number | null>(null);
  const [open, setOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const chips = useRef<HTMLUListElement>(null);
  const id = useId();
  const listId = `${id}-suggestions`;

  const chosenKeys = new Set(chosen.map(addressKey));
  let suggestions: Recipient[] = [];
  if (open && typeof suggest === "function" && entry.trim() !== "") {
    try {
      suggestions = recipientsIn(suggest(entry.trim()))
        .filter((each) => !chosenKeys.has(addressKey(each)))
        .slice(0, MAX_SUGGESTIONS);
    } catch {
      suggestions = [];
    }
  }
  const shownHighlight = highlight !== null && highlight < suggestions.length ? highlight : null;

  const add = (list: readonly Recipient[]) => {
    const seen = new Set(chosenKeys);
    const fresh: Recipient[] = [];
    for (const each of list) {
      const key = addressKey(each);
      if (seen.has(key)) continue;
      seen.add(key);
      fresh.push(each);
    }
    if (fresh.length > 0) onChange?.([...chosen, ...fresh]);
    setEntry("");
    setHighlight(null);
    return fresh.length > 0;
  };
  const remove = (address: string) => {
    onChange?.(chosen.filter((each) => each.address !== address));
    input.current?.focus();
  };
  const chipAt = (index: number) => chips.current?.querySelectorAll<HTMLElement>(".ui-recipient-chip")[index];

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (composingKey(event)) return;
    const count = suggestions.length;
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && count > 0) {
      event.preventDefault();
      const down = event.key === "ArrowDown";
      setHighlight(shownHighlight === null ? (down ? 0 : count - 1) : (shownHighlight + (down ? 1 : -1) + count) % count);
      return;
    }
    if (event.key === "Enter" || (event.key === "Tab" && entry.trim() !== "")) {
      let added = false;
      if (shownHighlight !== null) added = add([suggestions[shownHighlight]]);
      else if (entry.trim() !== "") added = add(recipientsOf(entry));
      if (added) event.preventDefault();
      return;
    }
    if (event.key === "Escape" && count > 0) {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      return;
    }
    if (event.key === "Backspace" && entry === "" && chosen.length > 0) {
      event.preventDefault();
      onChange?.(chosen.slice(0, -1));
      return;
    }
    if (event.key === "ArrowLeft" && chosen.length > 0 && event.currentTarget.selectionStart === 0 && event.currentTarget.selectionEnd === 0) {
      event.preventDefault();
      chipAt(chosen.length - 1)?.focus();
    }
  };
  const chipKeyDown = (event: KeyboardEvent<HTMLLIElement>, index: number, address: string) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Backspace" || event.key === "Delete") {
      event.preventDefault();
      remove(address);
    } else if (event.key === "ArrowLeft" && index > 0) {
      event.preventDefault();
      chipAt(index - 1)?.focus();
    } else if (event.key === "ArrowRight") {
      event.preventDefault();
      if (index + 1 < chosen.length) chipAt(index + 1)?.focus();
      else input.current?.focus();
    }
  };

  return (
    <div className={cx("ui-recipient-field", className)} style={style}>
      <label className="ui-recipient-field-label" htmlFor={id}>
        {label}
      </label>
      <ul className="ui-recipient-field-chips" ref={chips}>
        {chosen.map((recipient, index) => {
          const name = shownNameOf(recipient);
          const invalid = !isEmailAddress(recipient.address);
          return (
            <li
              key={`${addressKey(recipient)}-${index}`}
              className="ui-recipient-chip"
              data-invalid={invalid ? "" : undefined}
              tabIndex={-1}
              aria-label={name}
              aria-invalid={invalid || undefined}
              onKeyDown={(event) => chipKeyDown(event, index, recipient.address)}
            >
              <Tooltip label={recipient.address}>
                <span className="ui-recipient-chip-name">{name}</span>
              </Tooltip>
              <button type="button" className="ui-recipient-chip-remove" tabIndex={-1} aria-label={say("kit.removeThing", { name })} onClick={() => remove(recipient.address)}>
                ×
              </button>
            </li>
          );
        })}
        <li className="ui-recipient-field-entry">
          <input
            ref={input}
            id={id}
            className="ui-recipient-field-input"
            role="combobox"
            aria-autocomplete="list"
            aria-expanded={suggestions.length > 0}
            aria-controls={listId}
            aria-activedescendant={shownHighlight !== null ? `${listId}-${shownHighlight}` : undefined}
            autoComplete="off"
            value={entry}
            placeholder={chosen.length === 0 ? placeholder : undefined}
            onChange={(event) => {
              const text = event.currentTarget.value;
              setOpen(true);
              setHighlight(null);
              const split = splitRecipients(text);
              // A quote or bracket still open may hold a name with a comma: Enter or leaving reads it.
              if (split.outer && !split.open) add(recipientsOf(text));
              else setEntry(text);
            }}
            onKeyDown={keyDown}
            onBlur={() => {
              setOpen(false);
              if (entry.trim() !== "") add(recipientsOf(entry));
            }}
          />
        </li>
      </ul>
      {suggestions.length > 0 ? (
        <ul className="ui-recipient-suggestions" role="listbox" id={listId} aria-label={label}>
          {suggestions.map((recipient, index) => (
            <li
              key={`${addressKey(recipient)}-${index}`}
              id={`${listId}-${index}`}
              className="ui-recipient-suggestion"
              role="option"
              aria-selected={index === shownHighlight}
              onMouseDown={(event) => {
                // The entry keeps the focus.
                event.preventDefault();
                add([recipient]);
              }}
            >
              <span className="ui-recipient-suggestion-name">{shownNameOf(recipient)}</span>
              {typeof recipient.name === "string" && recipient.name !== "" ? <span className="ui-recipient-suggestion-address">{recipient.address}</span> : null}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
