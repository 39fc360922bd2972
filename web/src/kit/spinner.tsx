import { cx } from "./classes";
import { word } from "../words/current";
import { useWords } from "../words/use-words";

export function Spinner({ label, className }: { label?: string; className?: string }) {
  useWords();
  return (
    <span role="status" aria-label={label ?? word("kit.working")} className={cx("ui-spinner-status", className)}>
      <span className="ui-spinner" />
    </span>
  );
}
