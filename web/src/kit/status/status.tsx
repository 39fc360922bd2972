import { useId, useLayoutEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { currentLanguage, useWords } from "../../words";
import { cx } from "../classes";
import { amountWithUnit, compactNumberOf, moneyOf, percentOf, plainNumberOf } from "../format";
import { Icon } from "../icon";
import { useChangeCount } from "../motion";
import { SkeletonBar, SkeletonFrame, withSkeleton } from "../skeleton";
import { NAMED_COLORS } from "../text/tokens";
import { dateTimeFormat, numberFormat } from "../../words/intl";

type Styled = { className?: string; style?: CSSProperties };
export type Tone = "neutral" | "accent" | "success" | "warning" | "danger";
const vars = (values: Record<string, string | number>, style?: CSSProperties) => ({ ...values, ...style }) as CSSProperties;
const finite = (value: unknown, otherwise = 0) => (typeof value === "number" && Number.isFinite(value) ? value : otherwise);

/** A small pill; a change of tone flashes it. */
export function Badge({ tone = "neutral", children, className, style }: { tone?: Tone; children?: ReactNode } & Styled) {
  const changes = useChangeCount(tone);
  return (
    <span key={changes} className={cx("ui-badge", className)} data-tone={tone} data-changed={changes > 0 ? "" : undefined} style={style}>
      {children}
    </span>
  );
}

/** A badge of a count, nothing at zero or below, "99+" above 99. */
export function Count({ count, label, className, style }: { count: number; label?: string } & Styled) {
  const n = finite(count);
  if (n <= 0) return null;
  return (
    <span className={cx("ui-count", className)} role="status" aria-label={label} style={style}>
      <Badge>{n > 99 ? "99+" : String(Math.round(n))}</Badge>
    </span>
  );
}

export type ChangeUnit = "number" | "percent" | { percent: { digits?: number } } | { currency: string; compact?: boolean; digits?: number };
export type Direction = "up" | "down" | "flat";

function numberFormatOf(unit: ChangeUnit): Intl.NumberFormatOptions {
  const signed = { signDisplay: "exceptZero" as const };
  if (unit === "percent") return { ...signed, style: "percent", minimumFractionDigits: 0, maximumFractionDigits: 0 };
  if (typeof unit === "object" && unit !== null && "percent" in unit) {
    const digits = Math.min(20, Math.max(0, Math.round(finite(unit.percent?.digits))));
    return { ...signed, style: "percent", minimumFractionDigits: digits, maximumFractionDigits: digits };
  }
  if (typeof unit === "object" && unit !== null && "currency" in unit) {
    const digits = unit.digits === undefined ? {} : { minimumFractionDigits: unit.digits, maximumFractionDigits: unit.digits };
    return { ...signed, style: "currency", currency: unit.currency, ...(unit.compact ? { notation: "compact" } : digits) };
  }
  return { ...signed, notation: "compact" };
}

/** A signed change in words, and which way it went, read from the formatter's own sign parts. */
export function signedChange(value: number, unit: ChangeUnit = "number"): { text: string; direction: Direction } {
  const v = finite(value);
  let text: string;
  let parts: Intl.NumberFormatPart[];
  try {
    parts = numberFormat(currentLanguage(), numberFormatOf(unit)).formatToParts(v);
    if (unit === "percent") text = percentOf(v, { signed: true });
    else if (typeof unit === "object" && unit !== null && "percent" in unit) text = percentOf(v, { signed: true, digits: numberFormatOf(unit).maximumFractionDigits });
    else if (typeof unit === "object" && unit !== null && "currency" in unit) text = moneyOf(v, unit.currency, { signed: true, compact: unit.compact, digits: unit.digits });
    else text = compactNumberOf(v, { signed: true });
  } catch {
    // A unit the platform does not know (a bad currency code) falls back to a plain number.
    parts = numberFormat(currentLanguage(), numberFormatOf("number")).formatToParts(v);
    text = compactNumberOf(v, { signed: true });
  }
  const direction = parts.some((part) => part.type === "minusSign") ? "down" : parts.some((part) => part.type === "plusSign") ? "up" : "flat";
  return { text, direction };
}

export function Change({
  value,
  unit = "number",
  goodWhen = "up",
  arrow = false,
  className,
  style,
}: { value: number; unit?: ChangeUnit; goodWhen?: "up" | "down" | "neither"; arrow?: boolean } & Styled) {
  useWords();
  const { text, direction } = signedChange(value, unit);
  const tone = direction === "flat" || goodWhen === "neither" ? "neutral" : direction === goodWhen ? "success" : "danger";
  return (
    <span className={cx("ui-change", className)} data-tone={tone} style={style}>
      {arrow ? <Icon name={direction === "up" ? "arrow-up" : direction === "down" ? "arrow-down" : "minus"} /> : null}
      {text}
    </span>
  );
}

interface Meter {
  text: string;
  fraction: number;
  now: number;
  max: number;
}

function meterOf(value: number, max: number, valueText?: string): Meter {
  const m = finite(max);
  const v = finite(value);
  const fraction = m > 0 ? Math.min(1, Math.max(0, v / m)) : 0;
  const percent = m > 0 ? Math.round((v / m) * 100) : 0;
  return { text: valueText ?? percentOf(percent / 100), fraction, now: Math.min(Math.max(0, v), Math.max(0, m)), max: m };
}

export interface Milestone {
  value: number;
  label?: ReactNode;
  note?: ReactNode;
}

/** Marks milestones whose words would run into their neighbours; the last one always shows. */
export function markCrowded(list: HTMLElement) {
  const items = [...list.children] as HTMLElement[];
  for (const item of items) item.removeAttribute("data-crowded");
  if (items.length < 2) return;
  const last = items[items.length - 1].getBoundingClientRect();
  let previous: DOMRect | null = null;
  for (const item of items.slice(0, -1)) {
    const box = item.getBoundingClientRect();
    const near = (other: DOMRect) => box.left < other.right + 8 && other.left < box.right + 8;
    if (near(last) || (previous && near(previous))) item.setAttribute("data-crowded", "");
    else previous = box;
  }
}

function useCrowding(ref: React.RefObject<HTMLOListElement | null>, count: number) {
  useLayoutEffect(() => {
    const list = ref.current;
    if (!list || count === 0) return;
    const mark = () => {
      if (list.getBoundingClientRect().width === 0) return;
      markCrowded(list);
    };
    mark();
    const resizing = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(mark);
    resizing?.observe(list);
    // Our own crowded marks are attribute changes too: watch only the others, or it would never settle.
    const changing =
      typeof MutationObserver === "undefined"
        ? null
        : new MutationObserver((records) => {
            if (records.some((record) => record.type !== "attributes" || record.attributeName !== "data-crowded")) mark();
          });
    changing?.observe(list, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["style", "class"] });
    return () => {
      resizing?.disconnect();
      changing?.disconnect();
    };
  }, [ref, count]);
}

export function ProgressBar({
  label,
  value,
  max = 1,
  valueText,
  tone = "accent",
  labelHidden = false,
  size = "md",
  ends,
  milestones = [],
  className,
  style,
}: {
  label: ReactNode;
  value: number;
  max?: number;
  valueText?: string;
  tone?: Tone;
  labelHidden?: boolean;
  size?: "md" | "lg";
  ends?: { start?: ReactNode; end?: ReactNode };
  milestones?: Milestone[];
} & Styled) {
  useWords();
  const labelId = useId();
  const meter = meterOf(value, max, valueText);
  const list = useRef<HTMLOListElement>(null);
  const marks = Array.isArray(milestones) ? milestones : [];
  useCrowding(list, marks.length);
  return (
    <div className={cx("ui-progress", size === "lg" && "ui-progress-lg", className)} data-tone={tone} style={style}>
      {labelHidden ? (
        <span className="ui-progress-label ui-visually-hidden" id={labelId}>
          {label}
        </span>
      ) : (
        <div className="ui-progress-words">
          <span className="ui-progress-label" id={labelId}>
            {label}
          </span>
          <span className="ui-progress-value ui-tabular" aria-hidden="true">
            {meter.text}
          </span>
        </div>
      )}
      <div
        className="ui-progress-track"
        role="progressbar"
        aria-labelledby={labelId}
        aria-valuemin={0}
        aria-valuemax={meter.max}
        aria-valuenow={meter.now}
        aria-valuetext={meter.text}
        style={vars({ "--ui-progress": meter.fraction })}
      >
        <span className="ui-progress-fill" />
      </div>
      {marks.length > 0 ? (
        <ol className="ui-progress-milestones" ref={list}>
          {marks.map((mark, at) => {
            const v = finite(mark?.value);
            const m = finite(max);
            return (
              <li key={at} data-reached={v <= finite(value) ? "" : undefined} style={vars({ "--ui-progress-at": m > 0 ? Math.min(1, Math.max(0, v / m)) : 0 })}>
                <span className="ui-progress-milestone-label">{mark?.label}</span>
                <span className="ui-progress-milestone-note">{mark?.note}</span>
              </li>
            );
          })}
        </ol>
      ) : null}
      {ends ? (
        <div className="ui-progress-ends">
          <span>{ends.start}</span>
          <span>{ends.end}</span>
        </div>
      ) : null}
    </div>
  );
}

export function ProgressRing({
  label,
  value,
  max = 1,
  valueText,
  tone = "accent",
  size = "md",
  className,
  style,
}: { label: ReactNode; value: number; max?: number; valueText?: string; tone?: Tone; size?: "md" | "sm" } & Styled) {
  useWords();
  const labelId = useId();
  const meter = meterOf(value, max, valueText);
  return (
    <div className={cx("ui-progress-ring", `ui-progress-ring-${size}`, className)} data-tone={tone} style={style}>
      <div
        className="ui-progress-ring-dial"
        role="progressbar"
        aria-labelledby={labelId}
        aria-valuemin={0}
        aria-valuemax={meter.max}
        aria-valuenow={meter.now}
        aria-valuetext={meter.text}
        style={vars({ "--ui-progress": meter.fraction })}
      >
        <svg viewBox="0 0 36 36" aria-hidden="true">
          <circle className="ui-progress-ring-track" cx="18" cy="18" r="15" pathLength={1} />
          <circle className="ui-progress-ring-fill" cx="18" cy="18" r="15" pathLength={1} strokeDasharray={`${meter.fraction} 1`} />
        </svg>
      </div>
      {size === "md" ? (
        <span className="ui-progress-words">
          <span className="ui-progress-label" id={labelId}>
            {label}
          </span>
          <span className="ui-progress-value ui-tabular" aria-hidden="true">
            {meter.text}
          </span>
        </span>
      ) : (
        <>
          <span className="ui-visually-hidden" id={labelId}>
            {label}
          </span>
          <span className="ui-progress-value ui-tabular" aria-hidden="true">
            {meter.text}
          </span>
        </>
      )}
    </div>
  );
}

let currencies: Set<string> | null = null;
const isCurrency = (unit: string | null) => {
  currencies ??= new Set(Intl.supportedValuesOf("currency"));
  return unit !== null && currencies.has(unit);
};

/** An amount against a goal or a budget: a sentence without one, a large bar with one. */
export function AmountTrack({
  amount,
  goal = null,
  counting,
  unit = null,
  by = null,
  className,
  style,
}: { amount: number; goal?: number | null; counting: "budget" | "goal"; unit?: string | null; by?: Date | null } & Styled) {
  const say = useWords();
  const a = finite(amount);
  const kind = counting === "budget" ? "budget" : "goal";
  if (goal === null || !Number.isFinite(goal) || goal <= 0) {
    return (
      <p className={cx("ui-amount-track", "ui-tabular", className)} style={style}>
        {say(`kit.amount.${kind}.sofar`, { amount: amountWithUnit(a, unit) })}
      </p>
    );
  }
  const bare = isCurrency(unit) ? amountWithUnit(a, unit) : amountWithUnit(a, null);
  const day = by instanceof Date && Number.isFinite(by.getTime()) ? dateTimeFormat(currentLanguage(), { day: "numeric", month: "short" }).format(by) : null;
  return (
    <ProgressBar
      className={cx("ui-amount-track", className)}
      style={style}
      size="lg"
      label={say(`kit.amount.${kind}`)}
      value={Math.min(a, goal)}
      max={goal}
      valueText={say("kit.amount.of", { amount: bare, goal: amountWithUnit(goal, unit) })}
      tone={kind === "budget" && a > goal ? "danger" : "accent"}
      ends={{ start: amountWithUnit(0, unit), end: day ? say("kit.amount.by", { day }) : amountWithUnit(goal, unit) }}
    />
  );
}

export interface BreakdownPart {
  id: string;
  label: ReactNode;
  value: number;
  detail?: ReactNode;
}

/** Each part's share of the whole; negatives count as nothing. */
export function sharesOf(values: number[]): number[] {
  const kept = values.map((value) => Math.max(0, finite(value)));
  const total = kept.reduce((sum, value) => sum + value, 0);
  return kept.map((value) => (total > 0 ? value / total : 0));
}

export function shareText(share: number): string {
  return percentOf(share, { digits: share > 0 && share < 0.1 ? 1 : 0 });
}

export function Breakdown({
  label,
  parts,
  formatValue,
  className,
  style,
}: { label: string; parts: BreakdownPart[]; formatValue?: (value: number) => string } & Styled) {
  useWords();
  const list = Array.isArray(parts) ? parts.filter((part) => part && typeof part === "object") : [];
  const shares = sharesOf(list.map((part) => part.value));
  return (
    <div className={cx("ui-breakdown", className)} style={style}>
      <ul className="ui-breakdown-parts" aria-label={label}>
        {list.map((part, at) => (
          <li key={part.id ?? at} className="ui-breakdown-part">
            <span className="ui-breakdown-name">
              <span className="ui-breakdown-label">{part.label}</span>
              {part.detail !== undefined ? <span className="ui-breakdown-detail">{part.detail}</span> : null}
            </span>
            <span className="ui-breakdown-bar" aria-hidden="true" style={vars({ "--ui-breakdown-share": shares[at] })} />
            <span className="ui-breakdown-share ui-tabular">{shareText(shares[at])}</span>
            <span className="ui-breakdown-value ui-tabular">{(formatValue ?? plainNumberOf)(finite(part.value))}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

// Made at the first initials: making one loads the grapheme rules, which most pages never need.
let segmenter: Intl.Segmenter | null | undefined;
const firstGrapheme = (text: string) => {
  segmenter ??= typeof Intl.Segmenter === "function" ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  return segmenter ? (segmenter.segment(text)[Symbol.iterator]().next().value?.segment ?? "") : ([...text][0] ?? "");
};
/** Upper case only where it stays one letter: "ß" would otherwise turn into "SS". */
const capital = (grapheme: string) => {
  const upper = grapheme.toLocaleUpperCase();
  return [...upper].length === [...grapheme].length ? upper : grapheme;
};

/** Up to two capital letters for a name or an address. */
export function initialsOf(name: unknown): string {
  if (typeof name !== "string") return "";
  const cleaned = name.replace(/<[^>]*>|\([^)]*\)/g, " ").replace(/@.*$/s, "");
  const words = cleaned.split(/[\s._-]+/).filter((part) => /\p{L}/u.test(part));
  return words
    .slice(0, 2)
    .map((part) => capital(firstGrapheme(part)))
    .join("");
}

const TINTS = NAMED_COLORS.filter((name) => name !== "grey");

/** The named colour a seed tints an avatar with. */
export function tintOf(seed: string): string {
  let h = 0;
  const text = seed.toLowerCase();
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return TINTS[h % TINTS.length];
}

export interface AvatarProps extends Styled {
  name?: string;
  seed?: string;
  src?: string;
  photo?: ReactNode;
  size?: "sm" | "md" | "lg";
}

function AvatarBase({ name = "", seed, src, photo, size = "md", className, style }: AvatarProps) {
  const initials = initialsOf(name);
  const tint = tintOf(typeof seed === "string" && seed !== "" ? seed : typeof name === "string" ? name : "");
  return (
    <span className={cx("ui-avatar", `ui-avatar-${size}`, className)} aria-hidden="true" style={vars({ "--avatar-tint": `var(--color-${tint})` }, style)}>
      {src ? (
        <img className="ui-avatar-photo" src={src} alt="" />
      ) : (
        <>
          {initials ? <span className="ui-avatar-initials">{initials}</span> : <Icon name="user-round" />}
          {photo ? <span className="ui-avatar-layer">{photo}</span> : null}
        </>
      )}
    </span>
  );
}

function AvatarSkeleton({ label, size = "md" }: { label?: string; size?: "sm" | "md" | "lg" }) {
  return (
    <SkeletonFrame label={label} className={cx("ui-avatar", `ui-avatar-${size}`, "ui-avatar-skeleton")}>
      <SkeletonBar className="ui-avatar-skeleton-circle" />
    </SkeletonFrame>
  );
}

export const Avatar = withSkeleton(AvatarBase, AvatarSkeleton);

export function AvatarStack({ people, size = "md", className, style }: { people: AvatarProps[]; size?: "sm" | "md" | "lg" } & Styled) {
  const list = Array.isArray(people) ? people.filter((person) => person && typeof person === "object") : [];
  if (list.length === 0) return <Avatar name="" size={size} className={className} style={style} />;
  if (list.length === 1) return <Avatar {...list[0]} size={size} className={className} style={style} />;
  return (
    <span className={cx("ui-avatar-stack", `ui-avatar-stack-${size}`, className)} style={style}>
      <Avatar {...list[0]} size={size} />
      <Avatar {...list[1]} size={size} />
    </span>
  );
}
