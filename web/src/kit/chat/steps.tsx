import { useId, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { Button } from "../button";
import { cx } from "../classes";
import { useCommands } from "../contexts";
import { Icon, type IconName } from "../icon";
import { Tooltip } from "../tooltip";
import { labelsOf, type StepLabels } from "./labels";

export type StepKind = "read" | "change" | "check" | "look" | "try" | "wait" | "note" | "web" | "thought";

export interface AgentStep {
  kind: StepKind;
  text: string;
}

const STEP_ICONS: Partial<Record<string, IconName>> = {
  read: "eye",
  change: "pencil",
  check: "circle-check",
  look: "camera",
  try: "play",
  wait: "clock",
  note: "file-text",
  web: "globe",
};

const listOf = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** Steps as given, without entries that cannot be drawn. */
export function stepsOf(value: unknown): AgentStep[] {
  return listOf<unknown>(value)
    .filter((step): step is { kind?: unknown; text?: unknown } => step !== null && typeof step === "object")
    .map((step) => ({ kind: (typeof step.kind === "string" ? step.kind : "thought") as StepKind, text: typeof step.text === "string" ? step.text : "" }));
}

function StepItem({ step, current }: { step: AgentStep; current?: boolean }) {
  const icon = Object.hasOwn(STEP_ICONS, step.kind) ? STEP_ICONS[step.kind] : undefined;
  return (
    <li className="ui-agent-step" data-kind={step.kind} aria-current={current ? "step" : undefined}>
      <span className="ui-agent-step-mark">{icon ? <Icon name={icon} /> : <span className="ui-agent-step-dot" />}</span>
      <Tooltip label={step.text}>
        <span className="ui-agent-step-text">{step.text}</span>
      </Tooltip>
    </li>
  );
}

function StepList({ steps, label, currentLast = false }: { steps: AgentStep[]; label: string; currentLast?: boolean }) {
  return (
    <ol className="ui-agent-steps-list" aria-label={label}>
      {steps.map((step, index) => (
        <StepItem key={index} step={step} current={currentLast && index === steps.length - 1} />
      ))}
    </ol>
  );
}

// A button that says whether it is open, not a details element: WebKit's summary reaches a screen
// reader with no role, and its caret met the fold as something it could not name or open.
function Folded({ summary, children }: { summary: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  return (
    <div className="ui-agent-steps-folded" data-open={open ? "" : undefined}>
      <button type="button" className="ui-agent-steps-toggle" aria-expanded={open} aria-controls={id} onClick={() => setOpen((was) => !was)}>
        <Icon name="chevron-right" />
        <span>{summary}</span>
      </button>
      <div id={id} className="ui-agent-steps-fold" hidden={!open}>
        {children}
      </div>
    </div>
  );
}

const SHOWN_WHILE_WORKING = 4;

/** The agent's steps: the last four while it works, the rest folded; all folded once it is done. */
export function AgentSteps({
  steps,
  thinking = [],
  working = false,
  labels: given,
  className,
  style,
}: {
  steps?: readonly AgentStep[];
  thinking?: readonly string[];
  working?: boolean;
  labels?: Partial<StepLabels>;
  className?: string;
  style?: CSSProperties;
}) {
  useWords();
  const labels = labelsOf(given);
  const all = stepsOf(steps);
  const thoughts = listOf<unknown>(thinking).filter((text): text is string => typeof text === "string");
  const lastThought = thoughts.length > 0 ? thoughts[thoughts.length - 1] : undefined;
  if (!working) {
    if (all.length === 0) return null;
    return (
      <div className={cx("ui-agent-steps", className)} style={style}>
        <Folded summary={labels.workedThrough(all.length)}>
          <StepList steps={all} label={labels.did} />
        </Folded>
      </div>
    );
  }
  const shown = all.length > 0 || lastThought !== undefined ? all : [{ kind: "thought" as const, text: labels.thinking }];
  const folded = shown.slice(0, Math.max(0, shown.length - SHOWN_WHILE_WORKING));
  const recent = shown.slice(folded.length);
  return (
    <div className={cx("ui-agent-steps", className)} data-working="" style={style}>
      {folded.length > 0 ? (
        <Folded summary={labels.stepsBefore(folded.length)}>
          <StepList steps={folded} label={labels.earlierSteps} />
        </Folded>
      ) : null}
      {recent.length > 0 ? <StepList steps={recent} label={labels.doing} currentLast /> : null}
      {lastThought !== undefined ? <p className="ui-agent-thought">{lastThought}</p> : null}
    </div>
  );
}

export type PlaceKind = "module" | "library" | "layout" | "theme" | "files";

const PLACE_ICONS: Record<PlaceKind, IconName> = {
  module: "box",
  library: "layers",
  layout: "layout-panel-left",
  theme: "palette",
  files: "settings",
};

/** What a build changed, as chips, with an undo when the owner offers one. */
export function ChangeSummary({
  places,
  onUndo,
  className,
  style,
}: {
  places?: ReadonlyArray<{ kind: PlaceKind; name: string; title: string }>;
  onUndo?: () => void;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const shown = listOf<{ kind?: unknown; name?: unknown; title?: unknown } | null>(places).filter((place) => place !== null && typeof place === "object");
  return (
    <section className={cx("ui-change-summary", className)} aria-label={say("kit.changes.label")} style={style}>
      <header className="ui-change-summary-header">
        <Icon name="check" />
        <span className="ui-change-summary-words">{say("kit.changes.changed")}</span>
        {onUndo ? (
          <Button variant="ghost" size="sm" icon="undo-2" onClick={() => onUndo()}>
            {say("kit.undo")}
          </Button>
        ) : null}
      </header>
      <ul className="ui-change-summary-places">
        {shown.map((place, index) => {
          const kind = typeof place!.kind === "string" && Object.hasOwn(PLACE_ICONS, place!.kind) ? (place!.kind as PlaceKind) : "files";
          const title = typeof place!.title === "string" ? place!.title : typeof place!.name === "string" ? place!.name : "";
          return (
            <li key={`${typeof place!.name === "string" ? place!.name : ""}-${index}`} className="ui-change-summary-place" data-kind={kind}>
              <Icon name={PLACE_ICONS[kind]} />
              <span>{title}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export interface ApprovalChoice {
  label?: string;
  shortcut?: string;
  disabled?: boolean;
}

const TYPING = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";
const DIALOG = "dialog, [role='dialog'], [role='alertdialog']";

function diffClass(line: string): string {
  if (line.startsWith("+")) return "ui-diff-added";
  if (line.startsWith("-")) return "ui-diff-removed";
  return "ui-diff-context";
}

function keyOf(choice: ApprovalChoice | undefined, fallback: string): string {
  return typeof choice?.shortcut === "string" && choice.shortcut !== "" ? choice.shortcut.toLowerCase() : fallback;
}

function Hint({ shown, shortcut }: { shown: boolean; shortcut: string }) {
  if (!shown) return null;
  return (
    <span className="ui-kbd ui-key-hint" aria-hidden="true">
      {shortcut.toUpperCase()}
    </span>
  );
}

/** A card that asks to approve a change; a, r and e answer it from the keyboard while it has focus. */
export function ApprovalCard({
  title,
  summary,
  diff,
  children,
  approve,
  reject,
  onApprove,
  onReject,
  onEdit,
  className,
  style,
}: {
  title?: ReactNode;
  summary?: ReactNode;
  diff?: string;
  children?: ReactNode;
  approve?: ApprovalChoice;
  reject?: ApprovalChoice;
  onApprove?: () => void;
  onReject?: () => void;
  onEdit?: () => void;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const commands = useCommands();
  const titleId = useId();
  const card = useRef<HTMLElement>(null);
  const approveKey = keyOf(approve, "a");
  const rejectKey = keyOf(reject, "r");
  const approveOff = approve?.disabled === true;
  const rejectOff = reject?.disabled === true;
  const keyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey || event.repeat) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(TYPING)) return;
    if ((target?.closest(DIALOG) ?? null) !== (card.current?.closest(DIALOG) ?? null)) return;
    const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
    let handled = false;
    if (key === "e" && onEdit) {
      onEdit();
      handled = true;
    } else if (key === approveKey && onApprove) {
      if (!approveOff) onApprove();
      handled = true;
    } else if (key === rejectKey && onReject) {
      if (!rejectOff) onReject();
      handled = true;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  return (
    <article
      ref={card}
      className={cx("ui-card ui-approval-card", className)}
      tabIndex={0}
      aria-labelledby={title !== undefined ? titleId : undefined}
      style={style}
      onKeyDown={keyDown}
    >
      <header className="ui-card-header">
        <h3 className="ui-card-title" id={titleId}>
          {title}
        </h3>
        {summary !== undefined && summary !== null ? <div className="ui-approval-summary ui-text-muted">{summary}</div> : null}
      </header>
      {typeof diff === "string" && diff !== "" ? (
        <pre className="ui-code-block">
          {diff.split("\n").map((line, index) => (
            <span key={index} className={diffClass(line)}>
              {line}
              {"\n"}
            </span>
          ))}
        </pre>
      ) : null}
      {children}
      <div className="ui-card-footer">
        <Button variant="primary" disabled={approveOff} onClick={() => onApprove?.()}>
          {typeof approve?.label === "string" ? approve.label : say("kit.approve")}
          <Hint shown={commands.shown} shortcut={approveKey} />
        </Button>
        {onEdit ? (
          <Button onClick={() => onEdit()}>
            {say("kit.edit")}
            <Hint shown={commands.shown} shortcut="e" />
          </Button>
        ) : null}
        <Button variant="ghost" disabled={rejectOff} onClick={() => onReject?.()}>
          {typeof reject?.label === "string" ? reject.label : say("kit.reject")}
          <Hint shown={commands.shown} shortcut={rejectKey} />
        </Button>
      </div>
    </article>
  );
}
