import { useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../classes";
import { useCommands } from "../contexts";
import { focusKeyOf } from "../focus-keys";
import { Icon } from "../icon";
import { drawnInRuns } from "../option-runs";
import { useWords } from "../../words/use-words";
import { groupRanked, rankByLabel } from "./rank";

export interface CommandItem {
  id: string;
  label: string;
  leading?: ReactNode;
  trailing?: ReactNode;
  hint?: ReactNode;
  chosen?: boolean;
  group?: { key: string; label: string };
  command?: string;
  args?: unknown;
}

export interface CommandListProps {
  label: string;
  items: readonly CommandItem[];
  onChoose: (id: string) => void;
  searchLabel?: string;
  placeholder?: string;
  empty?: string;
  rank?: (items: readonly CommandItem[], query: string) => CommandItem[];
  multiple?: boolean;
  className?: string;
  style?: CSSProperties;
}

const firstChosen = (results: readonly CommandItem[]) => Math.max(0, results.findIndex((item) => item.chosen === true));

/** A search field over options it ranks; the options never take focus from the field. */
export function CommandList({ label, items, onChoose, searchLabel, placeholder, empty, rank = rankByLabel, multiple = false, className, style }: CommandListProps) {
  const word = useWords();
  const commands = useCommands();
  const base = useId();
  const [query, setQuery] = useState("");
  const results = useMemo(() => {
    const usable = (Array.isArray(items) ? items : []).filter((item) => item !== null && typeof item === "object" && typeof item.id === "string");
    try {
      return groupRanked(rank(usable, query));
    } catch {
      return groupRanked(rankByLabel(usable, query));
    }
  }, [rank, items, query]);
  const [active, setActive] = useState(() => firstChosen(results));
  const [lastQuery, setLastQuery] = useState(query);
  if (lastQuery !== query) {
    setLastQuery(query);
    setActive(0);
  }
  const at = results.length === 0 ? -1 : Math.max(0, Math.min(results.length - 1, active));
  const optionsRef = useRef<HTMLDivElement>(null);
  const optionId = (index: number) => `${base}-option-${index}`;
  const search = searchLabel ?? word("kit.search");

  useLayoutEffect(() => {
    if (at < 0) return;
    const option = optionsRef.current?.querySelector<HTMLElement>(`[data-index="${at}"]`);
    option?.scrollIntoView?.({ block: "nearest" });
  });

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const key = focusKeyOf(event, ["list.next", "list.previous", "list.open"]);
    if (!key) return;
    event.preventDefault();
    if (key === "list.open") {
      if (!event.repeat && at >= 0) onChoose(results[at].id);
      return;
    }
    if (results.length === 0) return;
    setActive(Math.max(0, Math.min(results.length - 1, at + (key === "list.next" ? 1 : -1))));
  };

  const drawOption = (item: CommandItem, index: number) => {
    const key = commands.shown && item.command ? commands.keyOf(item.command, item.args) : undefined;
    return (
      <button
        key={item.id}
        id={optionId(index)}
        type="button"
        tabIndex={-1}
        role="option"
        className="ui-command-option"
        data-index={index}
        aria-selected={index === at}
        aria-checked={item.chosen === undefined ? undefined : item.chosen}
        onPointerMove={() => {
          if (index !== at) setActive(index);
        }}
        onClick={() => onChoose(item.id)}
      >
        {multiple && (
          <span className="ui-checkbox-box" data-checked={item.chosen ? "" : undefined}>
            <Icon name="check" />
          </span>
        )}
        {item.leading}
        <span className="ui-command-label">{item.label}</span>
        {item.trailing && <span className="ui-trailing">{item.trailing}</span>}
        {item.hint && <span className="ui-command-hint">{item.hint}</span>}
        {key && (
          <span className="ui-kbd ui-key-hint" aria-hidden="true">
            {key}
          </span>
        )}
        {!multiple && item.chosen && <Icon name="check" className="ui-command-chosen" />}
      </button>
    );
  };

  return (
    <div className={cx("ui-command-list", className)} style={style}>
      <input
        className="ui-command-search"
        role="combobox"
        aria-label={search}
        aria-expanded="true"
        aria-autocomplete="list"
        aria-controls={`${base}-options`}
        aria-activedescendant={at >= 0 ? optionId(at) : undefined}
        placeholder={placeholder ?? search}
        value={query}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={keyDown}
      />
      <div
        ref={optionsRef}
        id={`${base}-options`}
        className="ui-command-options"
        role="listbox"
        aria-label={label}
        tabIndex={-1}
        aria-multiselectable={multiple || undefined}
        onPointerDown={(event) => event.preventDefault()}
        onMouseDown={(event) => event.preventDefault()}
      >
        {drawnInRuns(results, drawOption)}
      </div>
      {results.length === 0 && <p className="ui-command-empty">{empty ?? word("kit.noMatches")}</p>}
    </div>
  );
}
