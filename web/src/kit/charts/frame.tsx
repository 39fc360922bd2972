import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import { currentLanguage, useWords } from "../../words";
import { cx } from "../classes";
import { focusKeyOf } from "../focus-keys";
import { markHandled } from "../key-scope";
import { useChangeCount } from "../motion";
import { chartTime as timeOfText, colorVariable, dateLabelPlaces, isColorName, knownDates, knownPeaks, knownSpans, thinDates, timesFingerprint, type DateColumns, type PeakSeries, type ValueSpan } from "./scale";
import { dateTimeFormat, numberFormat } from "../../words/intl";
import { shortNumberOf } from "../format";

type Styled = { className?: string; style?: CSSProperties };
export type Axis = "main" | "second";

export interface ChartPoint {
  date: string;
  value: number;
  estimated?: boolean;
}

export interface ChartSeries {
  id: string;
  label: string;
  points: ChartPoint[];
  color?: string;
  axis?: string;
  style?: "solid" | "dashed" | "filled" | "thin";
}

export interface ChartMarker {
  date: string;
  label: string;
  series?: string;
}

export interface HoverValue {
  series: string;
  label: string;
  color: string;
  value: number;
  estimated: boolean;
  axis: Axis;
  share?: number;
}

export interface HoverRecord {
  date: string;
  values: HoverValue[];
  markers: ChartMarker[];
}

export interface ChartTick {
  value: number;
  label: string;
  y: number;
}

export interface ChartScale {
  width: number;
  height: number;
  top: number;
  plotLeft: number;
  plotWidth: number;
  plotBottom: number;
  ticks: ChartTick[];
  secondTicks: ChartTick[];
  dateLabels: { date: string; x: number; anchor: "start" | "middle" | "end" }[];
  xOf(date: string): number;
  yOf(value: number, axis?: Axis): number;
}

export interface SummaryEntry {
  label: string;
  values: number[];
  axis?: Axis;
}

export interface TooltipRow {
  key: string;
  label: string;
  color?: string;
  value: string;
  detail?: string;
}

export interface ChartFrameProps extends Styled {
  label: string;
  dates: readonly string[];
  ticks: readonly number[];
  secondTicks?: readonly number[];
  axisColors?: { main?: string; second?: string };
  hoverAt: (date: string) => HoverRecord;
  summary: readonly SummaryEntry[];
  children?: (scale: ChartScale, dates: string[]) => ReactNode;
  formatValue?: (value: number) => string;
  formatTick?: (value: number) => string;
  formatSecondValue?: (value: number) => string;
  formatSecondTick?: (value: number) => string;
  formatDate?: (date: string) => string;
  describeValue?: (value: HoverValue) => string;
  tooltipRows?: (hover: HoverRecord) => TooltipRow[];
  tooltip?: false | ((hover: HoverRecord) => ReactNode);
  hoverMarks?: (hover: HoverRecord, scale: ChartScale) => ReactNode;
  onHover?: (hover?: HoverRecord) => void;
  markers?: readonly ChartMarker[];
  thin?: boolean;
  peaks?: readonly ChartSeries[];
  empty?: ReactNode;
  height?: number;
  bare?: boolean;
}

const LABEL_GAP = 12;
const CHAR_WIDTH = 7;
const START_WIDTH = 480;
const DAY_SPAN = 300 * 86_400_000;

export const defaultValueFormat = shortNumberOf;

/** Tick texts in the default number format with as many fraction digits as adjacent ticks need to differ. */
export function defaultTickTexts(ticks: readonly number[]): string[] {
  for (let digits = 2; ; digits++) {
    const format = numberFormat(currentLanguage(), { maximumFractionDigits: digits });
    const texts = ticks.map((value) => format.format(value));
    if (digits >= 20 || texts.every((text, at) => at === 0 || text !== texts[at - 1])) return texts;
  }
}

const tickTextsOf = (ticks: readonly number[], format: (value: number) => string) =>
  format === defaultValueFormat ? defaultTickTexts(ticks) : ticks.map((value) => format(value));

/** Month and year over a span of more than 300 days, else month and day, in the page's language. */
export function dateFormatOver(first: number, last: number): (date: string) => string {
  const format = dateTimeFormat(
    currentLanguage(),
    last - first > DAY_SPAN ? { month: "short", year: "numeric" } : { month: "short", day: "numeric" },
  );
  return (date) => {
    const time = timeOfText(date);
    return Number.isFinite(time) ? format.format(time) : String(date);
  };
}

/** One date per time, in time order, as two lists; texts that are no date are left out. */
export function datesInOrder(texts: readonly unknown[]): DateColumns {
  const seen = new Map<number, string>();
  for (const text of texts) {
    if (typeof text !== "string") continue;
    const time = timeOfText(text);
    if (Number.isFinite(time) && !seen.has(time)) seen.set(time, text);
  }
  const times = [...seen.keys()].sort((a, b) => a - b);
  return { texts: times.map((time) => seen.get(time)!), times };
}

export function ChartTooltipRows({ date, rows, notes = [] }: { date: string; rows: readonly TooltipRow[]; notes?: readonly string[] }) {
  return (
    <div className="ui-chart-tooltip-body">
      <div className="ui-chart-tooltip-date">{date}</div>
      <dl className="ui-chart-tooltip-rows">
        {rows.map((row) => (
          <div className="ui-chart-tooltip-row" key={row.key}>
            <dt>
              {row.color !== undefined && <span className="ui-chart-swatch" style={{ background: colorVariable(row.color) }} />}
              {row.label}
            </dt>
            <dd className="ui-tabular">
              {row.value}
              {row.detail && <span className="ui-chart-tooltip-detail"> {row.detail}</span>}
            </dd>
          </div>
        ))}
      </dl>
      {notes.map((note, at) => (
        <p className="ui-chart-tooltip-note" key={at}>
          {note}
        </p>
      ))}
    </div>
  );
}

export function ChartDot({ x, y, color, marker, className, style }: { x: number; y: number; color: string; marker?: string } & Styled) {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const fill = isColorName(color) ? colorVariable(color) : undefined;
  return (
    <circle
      className={cx(marker === undefined ? "ui-chart-dot" : "ui-chart-marker", className)}
      cx={x}
      cy={y}
      r={marker === undefined ? 3.5 : 4}
      data-marker={marker}
      style={{ fill, ...style }}
    />
  );
}

/**
 * The first, last, lowest and highest finite values, in one walk with no copy (none when the chart
 * worked them out while reading its points); undefined for none.
 */
function finiteSpan(values: readonly unknown[]): ValueSpan | undefined {
  const known = knownSpans.get(values as readonly number[]);
  if (known) return known;
  let found = false;
  let first = 0;
  let last = 0;
  let low = 0;
  let high = 0;
  for (let at = 0; at < values.length; at++) {
    const value = values[at];
    if (typeof value !== "number" || !Number.isFinite(value)) continue;
    if (!found) {
      found = true;
      first = low = high = value;
    }
    last = value;
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return found ? { first, last, low, high } : undefined;
}

/** The box's width (480 until measured) and whether it has been measured, or cannot be. */
function useMeasuredWidth(ref: React.RefObject<HTMLElement | null>): { width: number; measured: boolean } {
  const [state, setState] = useState({ width: START_WIDTH, measured: false });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const take = (next: number) => {
      const width = Math.round(next);
      if (width > 0) setState((now) => (now.measured && now.width === width ? now : { width, measured: true }));
    };
    take(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === "undefined") {
      // Nothing will tell a width: the estimate stands.
      setState((now) => (now.measured ? now : { ...now, measured: true }));
      return;
    }
    const observer = new ResizeObserver((entries) => take(entries[entries.length - 1].contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return state;
}

function labelWidthOf(texts: readonly string[], measured: { key: string; width: number } | undefined): number {
  if (texts.length === 0) return 0;
  const key = texts.join("\n");
  if (measured && measured.key === key) return measured.width;
  return Math.max(...texts.map((text) => text.length)) * CHAR_WIDTH;
}

/** The widest rendered label of a group of texts, or undefined where the platform cannot measure. */
function widestOf(group: SVGGElement | null): number | undefined {
  if (!group) return undefined;
  let widest = 0;
  for (const text of Array.from(group.querySelectorAll("text"))) {
    if (typeof text.getComputedTextLength !== "function") return undefined;
    widest = Math.max(widest, text.getComputedTextLength());
  }
  return Math.ceil(widest);
}

const nearestIndex = (xs: readonly number[], x: number): number => {
  let low = 0;
  let high = xs.length - 1;
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (xs[middle] <= x) low = middle;
    else high = middle;
  }
  // On equal distance the earlier date wins.
  return Math.abs(xs[high] - x) < Math.abs(xs[low] - x) ? high : low;
};

/** The shared frame of the kit's charts: scales, axes, date labels, hover, keys and the accessible text. */
export function ChartFrame({
  label,
  dates,
  ticks,
  secondTicks = [],
  axisColors = {},
  hoverAt,
  summary,
  children,
  formatValue = defaultValueFormat,
  formatTick = formatValue,
  formatSecondValue = formatValue,
  formatSecondTick = formatSecondValue,
  formatDate,
  describeValue,
  tooltipRows,
  tooltip,
  hoverMarks,
  onHover,
  markers = [],
  thin = true,
  peaks = [],
  empty,
  height = 200,
  bare = false,
  className,
  style,
}: ChartFrameProps) {
  const word = useWords();
  const language = currentLanguage();
  const boxRef = useRef<HTMLDivElement>(null);
  const mainLabelsRef = useRef<SVGGElement>(null);
  const secondLabelsRef = useRef<SVGGElement>(null);
  const { width, measured: widthMeasured } = useMeasuredWidth(boxRef);
  const H = Number.isFinite(height) && height > 0 ? height : 200;

  const ordered = useMemo(() => (Array.isArray(dates) ? (knownDates.get(dates) ?? datesInOrder(dates)) : { texts: [], times: [] }), [dates]);
  const { texts: dateTexts, times } = ordered;
  const t0 = times[0];
  const t1 = times[times.length - 1];
  const showDate = useMemo(() => formatDate ?? dateFormatOver(t0 ?? 0, t1 ?? 0), [formatDate, t0, t1, language]); // eslint-disable-line react-hooks/exhaustive-deps

  const mainTicks = useMemo(() => (Array.isArray(ticks) ? ticks.filter(Number.isFinite) : []), [ticks]);
  const secondTickValues = useMemo(() => (Array.isArray(secondTicks) ? secondTicks.filter(Number.isFinite) : []), [secondTicks]);
  const mainTexts = useMemo(() => tickTextsOf(mainTicks, formatTick), [mainTicks, formatTick, language]); // eslint-disable-line react-hooks/exhaustive-deps
  const secondTexts = useMemo(() => tickTextsOf(secondTickValues, formatSecondTick), [secondTickValues, formatSecondTick, language]); // eslint-disable-line react-hooks/exhaustive-deps

  const [measured, setMeasured] = useState<{ main?: { key: string; width: number }; second?: { key: string; width: number } }>({});
  const [unmeasurable, setUnmeasurable] = useState(false);
  const mainLabelWidth = bare ? 0 : labelWidthOf(mainTexts, measured.main);
  const secondLabelWidth = bare ? 0 : labelWidthOf(secondTexts, measured.second);

  const top = bare ? 2 : 8;
  const plotBottom = bare ? H - 2 : H - 24;
  const plotLeft = bare || secondTexts.length === 0 ? 0 : secondLabelWidth + LABEL_GAP;
  const plotWidth = bare ? width : Math.max(0, width - mainLabelWidth - LABEL_GAP - plotLeft);

  const markerTimes = useMemo(
    () => (Array.isArray(markers) ? markers.map((marker) => timeOfText(marker?.date)).filter(Number.isFinite) : []),
    [markers],
  );
  const peakSeries = useMemo(
    () =>
      (Array.isArray(peaks) ? peaks : []).map((series): PeakSeries => {
        const points = Array.isArray(series?.points) ? series.points : [];
        const known = knownPeaks.get(points);
        if (known) return known;
        const times: number[] = [];
        const values: number[] = [];
        for (const point of points) {
          const time = timeOfText(point?.date);
          if (Number.isFinite(time) && Number.isFinite(point.value)) {
            times.push(time);
            values.push(point.value);
          }
        }
        return { times, values };
      }),
    [peaks],
  );
  // The plot is drawn once the width and the label widths are known: long series are thinned and
  // drawn once, not again for each measurement. Both are measured before the first paint.
  const labelsKnown =
    bare ||
    unmeasurable ||
    ((mainTexts.length === 0 || measured.main?.key === mainTexts.join("\n")) &&
      (secondTexts.length === 0 || measured.second?.key === secondTexts.join("\n")));
  const ready = widthMeasured && labelsKnown;
  const drawnIndexes = useMemo(
    () => (!ready ? [] : thin ? thinDates(times, plotWidth, markerTimes, peakSeries) : times.map((_, at) => at)),
    [ready, thin, times, plotWidth, markerTimes, peakSeries],
  );
  const drawn = useMemo(() => drawnIndexes.map((at) => dateTexts[at]), [drawnIndexes, dateTexts]);

  const scale = useMemo<ChartScale>(() => {
    const xOfTime = (time: number) =>
      t1 === t0 ? plotLeft + plotWidth / 2 : plotLeft + ((time - t0) / (t1 - t0)) * plotWidth;
    const yOn = (values: readonly number[]) => {
      const lo = values.length > 0 ? values[0] : 0;
      const hi = values.length > 0 ? values[values.length - 1] : 1;
      return (value: number) => (hi === lo ? plotBottom : plotBottom - ((value - lo) / (hi - lo)) * (plotBottom - top));
    };
    const yMain = yOn(mainTicks);
    const ySecond = secondTickValues.length > 0 ? yOn(secondTickValues) : yMain;
    const places = bare ? [] : dateLabelPlaces(times.length, plotWidth);
    return {
      width,
      height: H,
      top,
      plotLeft,
      plotWidth,
      plotBottom,
      ticks: mainTicks.map((value, at) => ({ value, label: mainTexts[at], y: yMain(value) })),
      secondTicks: secondTickValues.map((value, at) => ({ value, label: secondTexts[at], y: ySecond(value) })),
      dateLabels: places.map(({ index, anchor }) => ({ date: dateTexts[index], x: xOfTime(times[index]), anchor })),
      xOf: (date: string) => xOfTime(timeOfText(date)),
      yOf: (value: number, axis: Axis = "main") => (axis === "second" ? ySecond(value) : yMain(value)),
    };
  }, [width, H, top, plotLeft, plotWidth, plotBottom, mainTicks, secondTickValues, mainTexts, secondTexts, dateTexts, times, bare, t0, t1]);

  // Measure the drawn labels once they change; a steady chart measures once.
  useLayoutEffect(() => {
    const main = widestOf(mainLabelsRef.current);
    const second = widestOf(secondLabelsRef.current);
    if ((mainLabelsRef.current && main === undefined) || (secondLabelsRef.current && second === undefined)) setUnmeasurable(true);
    const mainKey = mainTexts.join("\n");
    const secondKey = secondTexts.join("\n");
    setMeasured((now) => {
      const next = { ...now };
      let changed = false;
      if (main !== undefined && mainTexts.length > 0 && (now.main?.key !== mainKey || now.main.width !== main)) {
        next.main = { key: mainKey, width: main };
        changed = true;
      }
      if (second !== undefined && secondTexts.length > 0 && (now.second?.key !== secondKey || now.second.width !== second)) {
        next.second = { key: secondKey, width: second };
        changed = true;
      }
      return changed ? next : now;
    });
  }, [mainTexts, secondTexts]);

  // A fingerprint of the dates rather than their joined text: long series would make a long text.
  const dataKey = useMemo(() => {
    const hash = ordered.fingerprint ?? timesFingerprint(times);
    return [times.length, times[0], times[times.length - 1], hash, mainTicks.join(","), secondTickValues.join(",")].join("|");
  }, [ordered.fingerprint, times, mainTicks, secondTickValues]);
  const changes = useChangeCount(dataKey);

  // Hover: the hovered date's text; dropped when it is no longer drawn.
  const [hovered, setHovered] = useState<string | null>(null);
  const hoveredRef = useRef<string | null>(null);
  const onHoverRef = useRef(onHover);
  onHoverRef.current = onHover;
  const hoverAtRef = useRef(hoverAt);
  hoverAtRef.current = hoverAt;
  const hoverTo = useCallback((date: string | null) => {
    if (hoveredRef.current === date) return;
    hoveredRef.current = date;
    setHovered(date);
    onHoverRef.current?.(date === null ? undefined : hoverAtRef.current(date));
  }, []);
  const hoveredIndex = hovered === null ? -1 : drawn.indexOf(hovered);
  useEffect(() => {
    if (ready && hovered !== null && hoveredIndex < 0) hoverTo(null);
  }, [ready, hovered, hoveredIndex, hoverTo]);

  const record = useMemo(() => (hovered !== null && hoveredIndex >= 0 ? hoverAt(hovered) : null), [hovered, hoveredIndex, hoverAt]);
  const drawnXs = useMemo(() => drawn.map((date) => scale.xOf(date)), [drawn, scale]);

  const valueText = (value: HoverValue) => {
    if (describeValue) return describeValue(value);
    return value.axis === "second" ? formatSecondValue(value.value) : formatValue(value.value);
  };
  const hoverText = (hover: HoverRecord) => {
    const parts = hover.values.map(
      (value) => `${value.label} ${valueText(value)}${value.estimated ? ` ${word("kit.chart.estimated")}` : ""}`,
    );
    return `${showDate(hover.date)}: ${[...parts, ...hover.markers.map((marker) => marker.label)].join(", ")}`;
  };
  const summaryWords = useMemo(() => {
    if (dateTexts.length === 0) return "";
    const parts = [word("kit.chart.span", { first: showDate(dateTexts[0]), last: showDate(dateTexts[dateTexts.length - 1]) })];
    for (const entry of Array.isArray(summary) ? summary : []) {
      const finite = finiteSpan(Array.isArray(entry?.values) ? entry.values : []);
      if (!finite) continue;
      const format = entry.axis === "second" ? formatSecondTick : formatTick;
      const { first, last, low, high } = finite;
      parts.push(
        word("kit.chart.seriesSummary", {
          label: entry.label,
          first: format(first),
          last: format(last),
          low: format(low),
          high: format(high),
        }),
      );
    }
    return parts.join(" ");
    // Drawn again in a new language: the words re-render the chart, and the language is a key here.
  }, [dateTexts, summary, showDate, formatTick, formatSecondTick, word, language]); // eslint-disable-line react-hooks/exhaustive-deps

  const interactive = !bare || onHover !== undefined || typeof tooltip === "function";
  const showsTooltip = tooltip !== false && (!bare || typeof tooltip === "function");

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (drawnXs.length === 0 || !boxRef.current) return;
    const x = event.clientX - boxRef.current.getBoundingClientRect().left;
    hoverTo(drawn[nearestIndex(drawnXs, x)]);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const key = focusKeyOf(event, ["chart.previous", "chart.next", "chart.first", "chart.last", "part.leave"]);
    if (!key || drawn.length === 0) return;
    const last = drawn.length - 1;
    let next: number | null;
    if (key === "part.leave") {
      if (hovered === null) return;
      next = null;
    } else if (key === "chart.first") next = 0;
    else if (key === "chart.last") next = last;
    else if (key === "chart.previous") next = hoveredIndex < 0 ? last : Math.max(0, hoveredIndex - 1);
    else next = hoveredIndex < 0 ? 0 : Math.min(last, hoveredIndex + 1);
    event.preventDefault();
    event.stopPropagation();
    markHandled(event.nativeEvent);
    hoverTo(next === null ? null : drawn[next]);
  };

  const classes = cx("ui-chart-frame", bare && "ui-chart-bare", className);
  if (times.length === 0) {
    return (
      <div ref={boxRef} className={classes} role="img" aria-label={label} style={{ height: H, ...style }} data-empty="">
        {empty ?? (bare ? null : <p className="ui-chart-empty">{word("kit.chart.empty")}</p>)}
      </div>
    );
  }

  const hoveredX = hoveredIndex >= 0 ? drawnXs[hoveredIndex] : 0;
  const tint = (axis: Axis) => (isColorName(axisColors?.[axis]) ? { fill: colorVariable(axisColors[axis]!) } : undefined);
  const defaultRows = (hover: HoverRecord): TooltipRow[] =>
    hover.values.map((value) => ({
      key: value.series,
      label: value.label,
      color: value.color,
      value: value.axis === "second" ? formatSecondValue(value.value) : formatValue(value.value),
      detail: value.estimated ? word("kit.chart.estimatedShort") : undefined,
    }));

  const a11y = interactive
    ? {
        role: "slider",
        tabIndex: 0,
        "aria-label": label,
        "aria-valuemin": 0,
        "aria-valuemax": drawn.length - 1,
        "aria-valuenow": hoveredIndex >= 0 ? hoveredIndex : drawn.length - 1,
        "aria-valuetext": record ? hoverText(record) : summaryWords,
        "aria-orientation": "horizontal" as const,
      }
    : { role: "img", "aria-label": `${label}. ${summaryWords}` };

  return (
    <div
      ref={boxRef}
      className={classes}
      style={{ height: H, ...style }}
      {...a11y}
      data-hovering={record ? "" : undefined}
      onPointerMove={interactive ? onPointerMove : undefined}
      onPointerLeave={interactive ? () => hoverTo(null) : undefined}
      onBlur={interactive ? () => hoverTo(null) : undefined}
      onKeyDown={interactive ? onKeyDown : undefined}
    >
      <svg className="ui-chart-svg" width={width} height={H} viewBox={`0 0 ${width} ${H}`} aria-hidden="true" focusable="false">
        {!bare && (
          <g className="ui-chart-grid">
            {scale.ticks.map((tick) => (
              <line key={tick.value} x1={plotLeft} x2={plotLeft + plotWidth} y1={tick.y} y2={tick.y} />
            ))}
          </g>
        )}
        {!bare && (
          <g ref={mainLabelsRef} className="ui-chart-ticks" data-tinted={tint("main") ? "" : undefined} style={tint("main")}>
            {scale.ticks.map((tick) => (
              <text key={tick.value} x={width} y={tick.y} textAnchor="end" dominantBaseline="central">
                {tick.label}
              </text>
            ))}
          </g>
        )}
        {!bare && scale.secondTicks.length > 0 && (
          <g ref={secondLabelsRef} className="ui-chart-ticks ui-chart-ticks-second" data-tinted={tint("second") ? "" : undefined} style={tint("second")}>
            {scale.secondTicks.map((tick) => (
              <text key={tick.value} x={0} y={tick.y} textAnchor="start" dominantBaseline="central">
                {tick.label}
              </text>
            ))}
          </g>
        )}
        {!bare && (
          <g className="ui-chart-dates">
            {scale.dateLabels.map((place) => (
              <text key={place.date} x={place.x} y={H - 6} textAnchor={place.anchor}>
                {showDate(place.date)}
              </text>
            ))}
          </g>
        )}
        <g key={changes} className="ui-chart-plot" data-changed={changes > 0 ? "" : undefined}>
          {(Array.isArray(markers) ? markers : [])
            .filter((marker) => marker && marker.series === undefined)
            .map((marker, at) => {
              const time = timeOfText(marker.date);
              if (!(time >= t0 && time <= t1)) return null;
              const x = scale.xOf(marker.date);
              return <line key={`rule-${at}`} className="ui-chart-rule" x1={x} x2={x} y1={top} y2={plotBottom} data-marker={marker.label} />;
            })}
          {ready && children?.(scale, drawn)}
        </g>
        {record && (
          <g className="ui-chart-cursor">
            <line x1={hoveredX} x2={hoveredX} y1={top} y2={plotBottom} />
            {hoverMarks
              ? hoverMarks(record, scale)
              : record.values.map((value) => (
                  <ChartDot key={value.series} x={hoveredX} y={scale.yOf(value.value, value.axis)} color={value.color} />
                ))}
          </g>
        )}
      </svg>
      {record && showsTooltip && (
        <div
          className="ui-chart-tooltip"
          data-side={hoveredX > plotLeft + plotWidth / 2 ? "left" : "right"}
          style={{ "--ui-chart-x": `${hoveredX}px` } as CSSProperties}
          aria-hidden="true"
        >
          {typeof tooltip === "function" ? (
            tooltip(record)
          ) : (
            <ChartTooltipRows
              date={showDate(record.date)}
              rows={tooltipRows ? tooltipRows(record) : defaultRows(record)}
              notes={record.markers.map((marker) => marker.label)}
            />
          )}
        </div>
      )}
    </div>
  );
}
