import { useRef, type CSSProperties } from "react";
import { cx } from "../classes";
import { Icon } from "../icon";
import { withKeys } from "../react-keys";
import { useRovingList } from "./roving";

export interface Choice {
  id: string;
  label: string;
  description?: string;
}

/** Choices that can be answered once; after that they show what was taken. */
export function ChoiceList({
  label,
  options,
  value,
  onChange,
  disabled = false,
  className,
  style,
}: {
  label: string;
  options: readonly Choice[];
  value?: string | null;
  onChange?: (id: string) => void;
  disabled?: boolean;
  className?: string;
  style?: CSSProperties;
}) {
  const ref = useRef<HTMLFieldSetElement>(null);
  const answered = value !== undefined && value !== null;
  const open = !answered && !disabled;
  const answer = (id: string) => {
    if (open) onChange?.(id);
  };
  // Click, Enter and space all select, and selecting answers.
  const roving = useRovingList({ container: ref, onSelect: answer });
  return (
    <fieldset ref={ref} className={cx("ui-choice-list", className)} style={style} aria-label={label} {...(open ? roving.containerProps : {})}>
      {withKeys(options, (option) => option.id).map(([option, key]) => {
        const chosen = answered && option.id === value;
        const rowProps = open ? roving.rowProps(option.id) : {};
        return (
          <button
            key={key}
            type="button"
            className={cx("ui-choice", answered && !chosen && "ui-choice-not-taken")}
            disabled={!open}
            aria-current={chosen || undefined}
            {...rowProps}
          >
            <span className="ui-choice-words">
              <span className="ui-choice-label">{option.label}</span>
              {option.description && <span className="ui-choice-description">{option.description}</span>}
            </span>
            <Icon name={chosen ? "check" : "arrow-right"} className="ui-choice-mark" />
          </button>
        );
      })}
    </fieldset>
  );
}
