import { useCallback, useEffect, useId, useMemo, useRef, type ReactNode } from "react";
import { useWords } from "../../words";
import { cx } from "../classes";
import { useViewWatch } from "../contexts";
import { percentOf } from "../format";
import {
  ChartDot,
  ChartFrame,
  defaultValueFormat,
  type Axis,
  type ChartFrameProps,
  type ChartMarker,
  type ChartPoint,
  type ChartScale,
  type ChartSeries,
  type HoverRecord,
  type HoverValue,
  type SummaryEntry,
  type TooltipRow,
} from "./frame";
import { alignedTicks, areaPath, extremes, indexOfTime, chartColorOf, chartTicks, chartTime as timeOfText, colorVariable, estimatePaths, knownDates, knownPeaks, knownSpans, stackDates, timesFingerprint, type Curve } from "./scale";

type FrameRest = Omit<
  ChartFrameProps,
  "dates" | "ticks" | "secondTicks" | "axisColors" | "hoverAt" | "summary" | "children" | "peaks" | "markers" | "label" | "bare"
>;

export interface LineChartProps extends FrameRest {
  label: string;
  series: readonly ChartSeries[];
  markers?: readonly ChartMarker[];
  curve?: Curve;
  bare?: boolean;
}

export interface AreaChartProps extends LineChartProps {
  stack?: "sum" | "percent";
}

interface Point {
  date: string;
  time: number;
  value: number;
  estimated: boolean;
}

/**
 * A series as drawn: its checked points in time order, its colour and its axis. The points are kept
 * as columns (no object per point for a series of many thousand); a point is made when it is drawn
 * or looked up.
 */
interface Drawn {
  id: string;
  label: string;
  color: string;
  axis: Axis;
  style: string;
  dates: string[];
  times: number[];
  values: number[];
  /** Per point whether it is an estimate; null when none is. */
  estimates: Uint8Array | null;
  /** `timesFingerprint` of the times, worked out while reading them. */
  fingerprint: number;
  byTime: { get(time: number): Point | undefined };
  source: ChartSeries;
}

const pointOf = ({ dates, times, values, estimates }: Drawn, at: number): Point => ({
  date: dates[at],
  time: times[at],
  value: values[at],
  estimated: estimates !== null && estimates[at] === 1,
});

const STYLES = new Set(["solid", "dashed", "filled", "thin"]);

/**
 * Series from module code or an agent: whatever cannot be drawn (a point with no date or no finite
 * value, a series that is no object) is left out and counted, never thrown over.
 */
function readSeries(input: unknown, line: boolean): { series: Drawn[]; dropped: number; undated: string[]; split: "two" | "second" | "main" } {
  const list = Array.isArray(input) ? input : [];
  let dropped = list.length === 0 && input !== undefined && !Array.isArray(input) ? 1 : 0;
  // A few of the date texts that read as no date, to name in the warning.
  const undated: string[] = [];
  const raw = list.map((each, index) => ({ each: each as Partial<ChartSeries> | null, index }));
  const secondCount = raw.filter(({ each }) => each?.axis === "second").length;
  const split = secondCount > 0 && secondCount < raw.length ? "two" : secondCount > 0 ? "second" : "main";
  const series: Drawn[] = [];
  for (const { each, index } of raw) {
    if (!each || typeof each !== "object") {
      dropped++;
      continue;
    }
    const given: readonly ChartPoint[] = Array.isArray(each.points) ? each.points : [];
    // Sized once for every point given (growing them point by point copies them over and over),
    // cut to the points kept.
    let dates = new Array<string>(given.length);
    let times = new Array<number>(given.length);
    let values = new Array<number>(given.length);
    let estimates: Uint8Array | null = null;
    let kept = 0;
    let low = Infinity;
    let high = -Infinity;
    let fingerprint = 0;
    // Mostly given in order: checked while reading, sorted only when needed.
    let rising = true;
    // An indexed walk: this runs once per series, before the engine would optimise an iterator.
    for (let at = 0; at < given.length; at++) {
      const point = given[at];
      const time = timeOfText(point?.date);
      const value = point?.value;
      if (!Number.isFinite(time) || typeof value !== "number" || !Number.isFinite(value)) {
        dropped++;
        if (!Number.isFinite(time) && undated.length < 3) undated.push(JSON.stringify(point?.date) ?? "nothing");
        continue;
      }
      if (rising && kept > 0 && !(times[kept - 1] < time)) rising = false;
      if (point.estimated === true) (estimates ??= new Uint8Array(given.length))[kept] = 1;
      dates[kept] = point.date;
      times[kept] = time;
      values[kept] = value;
      // timesFingerprint's step, inline: this runs for every point.
      fingerprint = (Math.imul(fingerprint, 31) + (time | 0) + kept) | 0;
      kept++;
      if (value < low) low = value;
      if (value > high) high = value;
    }
    dates.length = kept;
    times.length = kept;
    values.length = kept;
    // Stable, so the first of equal dates stays, and a date given twice keeps its first point.
    if (!rising) {
      const order = times.map((_, at) => at).sort((a, b) => times[a] - times[b]);
      const unique = order.filter((at, place) => place === 0 || times[order[place - 1]] !== times[at]);
      const flags = estimates;
      dates = unique.map((at) => dates[at]);
      values = unique.map((at) => values[at]);
      estimates = flags && Uint8Array.from(unique, (at) => flags[at]);
      times = unique.map((at) => times[at]);
      [low, high] = extremes(values);
      fingerprint = timesFingerprint(times);
    }
    if (Array.isArray(each.points)) knownPeaks.set(each.points, { times, values });
    if (values.length > 0) knownSpans.set(values, { first: values[0], last: values[values.length - 1], low, high });
    const style = line && typeof each.style === "string" && STYLES.has(each.style) ? each.style : "solid";
    const color = line && style === "thin" && each.color === undefined ? "muted" : chartColorOf(each, index);
    const drawn: Drawn = {
      id: typeof each.id === "string" || typeof each.id === "number" ? String(each.id) : `series-${index}`,
      label: typeof each.label === "string" || typeof each.label === "number" ? String(each.label) : "",
      color,
      axis: split === "two" && each.axis === "second" ? "second" : "main",
      style,
      dates,
      times,
      values,
      estimates,
      fingerprint,
      byTime: { get: () => undefined },
      source: each as ChartSeries,
    };
    drawn.byTime = lazyByTime(drawn);
    series.push(drawn);
  }
  return { series, dropped, undated, split };
}

/** The points whose dates are drawn; both lists are in time order. */
function drawnPoints(series: Drawn, drawnTimes: readonly number[]): Point[] {
  const { times } = series;
  const found: Point[] = [];
  // A thinned chart draws a few hundred of many thousand dates: each is looked up, not walked to.
  if (drawnTimes.length * 16 < times.length) {
    for (const time of drawnTimes) {
      const at = indexOfTime(times, time);
      if (at >= 0) found.push(pointOf(series, at));
    }
    return found;
  }
  let next = 0;
  for (let at = 0; at < times.length; at++) {
    while (next < drawnTimes.length && drawnTimes[next] < times[at]) next++;
    if (next < drawnTimes.length && drawnTimes[next] === times[at]) found.push(pointOf(series, at));
  }
  return found;
}

/** `drawnPoints` remembered per list of drawn dates: the frame draws several times with the same dates. */
function useDrawnPoints() {
  const cache = useRef<{ dates: readonly string[] | null; points: WeakMap<readonly number[], Point[]> }>({ dates: null, points: new WeakMap() });
  return (series: Drawn, drawnDates: readonly string[], drawnList: readonly number[]) => {
    if (cache.current.dates !== drawnDates) cache.current = { dates: drawnDates, points: new WeakMap() };
    let found = cache.current.points.get(series.times);
    if (!found) {
      found = drawnPoints(series, drawnList);
      cache.current.points.set(series.times, found);
    }
    return found;
  };
}

/** Points by time, the map made on first use: only hovering, markers and stacking look points up. */
function lazyByTime(series: Drawn): { get(time: number): Point | undefined } {
  let map: Map<number, number> | null = null;
  return {
    get(time) {
      if (!map) {
        map = new Map();
        for (let at = 0; at < series.times.length; at++) map.set(series.times[at], at);
      }
      const at = map.get(time);
      return at === undefined ? undefined : pointOf(series, at);
    },
  };
}

/** Every series' dates once, in time order, told to the frame as already read. */
function datesOf(series: readonly Drawn[]): string[] {
  const withPoints = series.filter((each) => each.times.length > 0);
  let texts: string[];
  let times: number[];
  let fingerprint: number | undefined;
  if (withPoints.length === 1) {
    texts = withPoints[0].dates;
    times = withPoints[0].times;
    fingerprint = withPoints[0].fingerprint;
  } else {
    const seen = new Map<number, string>();
    for (const each of withPoints) for (let at = 0; at < each.times.length; at++) if (!seen.has(each.times[at])) seen.set(each.times[at], each.dates[at]);
    times = [...seen.keys()].sort((a, b) => a - b);
    texts = times.map((time) => seen.get(time)!);
  }
  knownDates.set(texts, { texts, times, fingerprint });
  return texts;
}

function useReportDropped(component: string, dropped: number, undated: readonly string[]) {
  const watch = useViewWatch();
  const named = undated.join(", ");
  useEffect(() => {
    if (dropped === 0) return;
    const text = `${component}: left out ${dropped} series or points without a valid date and a finite value.`;
    watch?.problem("warn", text);
    // The module's author sees it while building, with or without a view host listening.
    if (import.meta.env.DEV) {
      console.warn(named ? `${text} Dates are a day as YYYY-MM-DD or a date and time; these are not: ${named}.` : text);
    }
  }, [watch, component, dropped, named]);
}

function rangeOf(series: readonly Drawn[]): [number, number] | null {
  let low = Infinity;
  let high = -Infinity;
  for (const each of series) {
    const known = knownSpans.get(each.values);
    const [least, most] = known ? [known.low, known.high] : extremes(each.values);
    if (least < low) low = least;
    if (most > high) high = most;
  }
  return low <= high ? [low, high] : null;
}

function ticksOf(range: [number, number] | null, bare: boolean): number[] {
  if (!range) return [0, 1];
  if (bare && range[0] !== range[1]) return [range[0], range[1]];
  return chartTicks(range[0], range[1]);
}

function secondTicksOf(range: [number, number] | null, bare: boolean, count: number): number[] {
  if (!range) return [];
  if (bare && range[0] !== range[1]) return [range[0], range[1]];
  return alignedTicks(range[0], range[1], count);
}

/** A tinted axis: only with two axes, and only for an axis that holds exactly one series. */
function axisColorsOf(series: readonly Drawn[], split: string): { main?: string; second?: string } {
  if (split !== "two") return {};
  const on = (axis: Axis) => series.filter((each) => each.axis === axis);
  const main = on("main");
  const second = on("second");
  return { main: main.length === 1 ? main[0].color : undefined, second: second.length === 1 ? second[0].color : undefined };
}

function markersOf(input: unknown): ChartMarker[] {
  return (Array.isArray(input) ? input : []).filter(
    (marker): marker is ChartMarker => !!marker && typeof marker === "object" && Number.isFinite(timeOfText(marker.date)),
  ).map((marker) => ({ ...marker, label: String(marker.label ?? "") }));
}

function markersAt(markers: readonly ChartMarker[], time: number): ChartMarker[] {
  return markers.filter((marker) => timeOfText(marker.date) === time);
}

function SeriesLine({
  points,
  color,
  curve,
  thin,
}: {
  points: { x: number; y: number; estimated: boolean }[];
  color: string;
  curve: Curve;
  thin?: boolean;
}) {
  if (points.length === 0) return null;
  const stroke = colorVariable(color);
  if (points.length === 1) return <circle className="ui-chart-point" cx={points[0].x} cy={points[0].y} r={3} style={{ fill: stroke }} />;
  const { solid, dashed } = estimatePaths(points, curve);
  return (
    <>
      {solid && <path className={cx("ui-chart-line", thin && "ui-chart-line-thin")} d={solid} style={{ stroke }} />}
      {dashed && <path className={cx("ui-chart-line ui-chart-line-dashed", thin && "ui-chart-line-thin")} d={dashed} style={{ stroke }} />}
    </>
  );
}

function FilledArea({ id, points, color, bottom, curve }: { id: string; points: { x: number; y: number }[]; color: string; bottom: number; curve: Curve }) {
  if (points.length < 2) return null;
  return (
    <>
      <defs>
        <linearGradient id={id} x1="0" x2="0" y1="0" y2="1">
          <stop offset="0" className="ui-chart-fill-top" style={{ stopColor: colorVariable(color) }} />
          <stop offset="1" className="ui-chart-fill-bottom" style={{ stopColor: colorVariable(color) }} />
        </linearGradient>
      </defs>
      <path className="ui-chart-area" d={areaPath(points, curve, bottom)} fill={`url(#${id})`} />
    </>
  );
}

function seriesMarkers(markers: readonly ChartMarker[], series: Drawn, drawnTimes: Set<number>, yAt: (point: Point) => number, scale: ChartScale): ReactNode[] {
  return markers
    .filter((marker) => marker.series === series.id)
    .map((marker, at) => {
      const time = timeOfText(marker.date);
      const point = series.byTime.get(time);
      if (!point || !drawnTimes.has(time)) return null;
      return <ChartDot key={`${series.id}-${at}`} x={scale.xOf(marker.date)} y={yAt(point)} color={series.color} marker={marker.label} />;
    });
}

/**
 * What a line chart and an area chart read alike from their props: the checked series (dropped
 * points reported), the markers, the main axis' value format, and the frame props made from them.
 */
function useChartSeries(component: string, input: unknown, markerInput: unknown, line: boolean, formatValue: (value: number) => string, formatSecondValue: (value: number) => string) {
  const { series, dropped, undated, split } = useMemo(() => readSeries(input, line), [input, line]);
  useReportDropped(component, dropped, undated);
  const markers = useMemo(() => markersOf(markerInput), [markerInput]);
  const main = useMemo(() => series.filter((each) => each.axis === "main"), [series]);
  const second = useMemo(() => series.filter((each) => each.axis === "second"), [series]);
  const mainFormat = split === "second" ? formatSecondValue : formatValue;
  const dates = useMemo(() => datesOf(series), [series]);
  const peaks = useMemo(() => series.map((each) => each.source), [series]);
  const axisColors = useMemo(() => axisColorsOf(series, split), [series, split]);
  return { series, main, second, markers, mainFormat, frame: { dates, axisColors, markers, peaks, formatValue: mainFormat, formatSecondValue } };
}

const gradientId = (base: string, id: string) => `${base}-${id.replace(/[^A-Za-z0-9_-]/g, "_")}`;

/** Lines over time: estimates dashed, filled areas, thin context lines and an optional second axis. */
export function LineChart({
  label,
  series: input,
  markers: markerInput = [],
  formatValue = defaultValueFormat,
  formatSecondValue = formatValue,
  curve: curveInput = "smooth",
  bare = false,
  className,
  ...rest
}: LineChartProps) {
  const baseId = useId().replace(/:/g, "");
  const drawnOf = useDrawnPoints();
  const curve: Curve = curveInput === "straight" ? "straight" : "smooth";
  const { series, main, second, markers, frame } = useChartSeries("LineChart", input, markerInput, true, formatValue, formatSecondValue);
  const mainRange = useMemo(() => rangeOf(main), [series]); // eslint-disable-line react-hooks/exhaustive-deps
  const ticks = useMemo(() => ticksOf(mainRange, bare), [mainRange, bare]);
  // Without points on the main axis there are no second ticks either.
  const secondTicks = useMemo(() => (mainRange ? secondTicksOf(rangeOf(second), bare, ticks.length) : []), [mainRange, series, bare, ticks.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const hoverAt = useCallback((date: string): HoverRecord => {
    const time = timeOfText(date);
    const values: HoverValue[] = [];
    for (const each of series) {
      const point = each.byTime.get(time);
      if (!point) continue;
      values.push({
        series: each.id,
        label: each.label,
        color: each.color,
        value: point.value,
        estimated: point.estimated || each.style === "dashed",
        axis: each.axis,
      });
    }
    return { date, values, markers: markersAt(markers, time) };
  }, [series, markers]);
  const summary = useMemo<SummaryEntry[]>(
    () => series.map((each) => ({ label: each.label, values: each.values, axis: each.axis })),
    [series],
  );

  const draw = (scale: ChartScale, drawnDates: string[]) => {
    const drawnList = drawnDates.map((date) => timeOfText(date));
    const drawnTimes = new Set(drawnList);
    return series.map((each) => {
      const points = drawnOf(each, drawnDates, drawnList)
        .map((point) => ({
          x: scale.xOf(point.date),
          y: scale.yOf(point.value, each.axis),
          estimated: point.estimated || each.style === "dashed",
        }));
      return (
        <g key={each.id} className="ui-chart-series" data-series={each.id} data-style={each.style}>
          {each.style === "filled" && (
            <FilledArea id={gradientId(baseId, each.id)} points={points} color={each.color} bottom={scale.plotBottom} curve={curve} />
          )}
          <SeriesLine points={points} color={each.color} curve={curve} thin={each.style === "thin"} />
          {seriesMarkers(markers, each, drawnTimes, (point) => scale.yOf(point.value, each.axis), scale)}
        </g>
      );
    });
  };

  return (
    <ChartFrame
      {...rest}
      {...frame}
      label={label}
      bare={bare}
      className={cx("ui-chart ui-line-chart", className)}
      ticks={ticks}
      secondTicks={secondTicks}
      hoverAt={hoverAt}
      summary={summary}
    >
      {draw}
    </ChartFrame>
  );
}

/** Stacked bands over time, as sums or as shares of the whole; a part below zero counts as none. */
export function AreaChart({
  label,
  series: input,
  markers: markerInput = [],
  formatValue = defaultValueFormat,
  formatSecondValue = formatValue,
  curve: curveInput = "smooth",
  stack = "sum",
  bare = false,
  className,
  ...rest
}: AreaChartProps) {
  const word = useWords();
  const drawnOf = useDrawnPoints();
  const curve: Curve = curveInput === "straight" ? "straight" : "smooth";
  const percent = stack === "percent";
  const { main, second, markers, mainFormat, frame } = useChartSeries("AreaChart", input, markerInput, false, formatValue, formatSecondValue);

  const stackTimes = useMemo(() => [...new Set(main.flatMap((each) => each.times))].sort((a, b) => a - b), [main]);
  const stacked = useMemo(() => {
    const rows = stackDates({ values: main.map((each) => each.byTime), times: stackTimes, percent });
    return new Map(stackTimes.map((time, at) => [time, rows[at]]));
  }, [main, stackTimes, percent]);

  const ticks = useMemo(() => {
    if (main.length === 0 || stackTimes.length === 0) return [0, 1];
    if (percent) return [0, 0.25, 0.5, 0.75, 1];
    let highest = 0;
    for (const row of stacked.values()) highest = Math.max(highest, row.total);
    return chartTicks(0, highest > 0 ? highest : 1);
  }, [main, stackTimes, stacked, percent]);
  const secondTicks = useMemo(() => (rangeOf(main) ? secondTicksOf(rangeOf(second), bare, ticks.length) : []), [main, second, bare, ticks.length]);
  const shareText = (share: number) => percentOf(share, { digits: 0 });
  const tickFormat = percent ? shareText : mainFormat;

  const hoverAt = useCallback((date: string): HoverRecord => {
    const time = timeOfText(date);
    const values: HoverValue[] = [];
    for (const each of second) {
      const point = each.byTime.get(time);
      if (point) values.push({ series: each.id, label: each.label, color: each.color, value: point.value, estimated: point.estimated, axis: "second" });
    }
    const row = stacked.get(time);
    if (row) {
      for (let at = main.length - 1; at >= 0; at--) {
        if (!row.present[at]) continue;
        const each = main[at];
        const value: HoverValue = { series: each.id, label: each.label, color: each.color, value: each.byTime.get(time)!.value, estimated: row.estimated[at], axis: "main" };
        if (percent) value.share = row.total === 0 ? 0 : row.values[at] / row.total;
        values.push(value);
      }
    }
    return { date, values, markers: markersAt(markers, time) };
  }, [second, main, stacked, percent, markers]);

  const tooltipRows = (hover: HoverRecord): TooltipRow[] => {
    const rows: TooltipRow[] = hover.values.map((value) => {
      const formatted = value.axis === "second" ? formatSecondValue(value.value) : mainFormat(value.value);
      const estimate = value.estimated ? word("kit.chart.estimatedShort") : undefined;
      if (percent && value.share !== undefined) {
        return { key: value.series, label: value.label, color: value.color, value: shareText(value.share), detail: [formatted, estimate].filter(Boolean).join(" ") };
      }
      return { key: value.series, label: value.label, color: value.color, value: formatted, detail: estimate };
    });
    const row = stacked.get(timeOfText(hover.date));
    if (!percent && row) rows.push({ key: "total", label: word("kit.chart.total"), value: mainFormat(row.total) });
    return rows;
  };

  const describeValue = (value: HoverValue) =>
    value.share !== undefined ? shareText(value.share) : value.axis === "second" ? formatSecondValue(value.value) : mainFormat(value.value);

  const summary = useMemo<SummaryEntry[]>(() => [
    ...main.map((each, at) => ({
      label: each.label,
      values: stackTimes.filter((time) => stacked.get(time)!.present[at]).map((time) => {
        const row = stacked.get(time)!;
        return percent ? (row.total === 0 ? 0 : row.values[at] / row.total) : row.values[at];
      }),
      axis: "main" as const,
    })),
    ...second.map((each) => ({ label: each.label, values: each.values, axis: "second" as const })),
  ], [main, second, stackTimes, stacked, percent]);

  const draw = (scale: ChartScale, drawnDates: string[]) => {
    const drawnList = drawnDates.map((date) => timeOfText(date));
    const drawnTimes = new Set(drawnList);
    const times = stackTimes.filter((time) => drawnTimes.has(time));
    const baseline = scale.yOf(0);
    const texts = new Map<number, string>();
    for (const each of main) for (let at = 0; at < each.times.length; at++) if (!texts.has(each.times[at])) texts.set(each.times[at], each.dates[at]);
    const xOfTime = (time: number) => scale.xOf(texts.get(time) ?? "");
    // Drawn last to first, so the lower bands lie over the higher ones.
    const bands = main
      .map((each, at) => {
        const points = times.map((time) => {
          const row = stacked.get(time)!;
          return { x: xOfTime(time), y: scale.yOf(row.tops[at]), estimated: row.estimated[at] };
        });
        const stroke = colorVariable(each.color);
        const edges = estimatePaths(points, curve);
        return (
          <g key={each.id} className="ui-chart-series ui-chart-band" data-series={each.id}>
            {points.length >= 2 && <path className="ui-chart-band-fill" d={areaPath(points, curve, baseline)} style={{ fill: stroke }} />}
            {points.length === 1 && <circle className="ui-chart-point" cx={points[0].x} cy={points[0].y} r={3} style={{ fill: stroke }} />}
            {edges.solid && <path className="ui-chart-line" d={edges.solid} style={{ stroke }} />}
            {edges.dashed && <path className="ui-chart-line ui-chart-line-dashed" d={edges.dashed} style={{ stroke }} />}
            {markers
              .filter((marker) => marker.series === each.id)
              .map((marker, index) => {
                const time = timeOfText(marker.date);
                const row = stacked.get(time);
                if (!row || !row.present[at] || !drawnTimes.has(time)) return null;
                return <ChartDot key={index} x={scale.xOf(marker.date)} y={scale.yOf(row.tops[at])} color={each.color} marker={marker.label} />;
              })}
          </g>
        );
      })
      .reverse();
    const lines = second.map((each) => {
      const points = drawnOf(each, drawnDates, drawnList).map((point) => ({ x: scale.xOf(point.date), y: scale.yOf(point.value, "second"), estimated: point.estimated }));
      return (
        <g key={each.id} className="ui-chart-series" data-series={each.id}>
          <SeriesLine points={points} color={each.color} curve={curve} />
          {seriesMarkers(markers, each, drawnTimes, (point) => scale.yOf(point.value, "second"), scale)}
        </g>
      );
    });
    return [...bands, ...lines];
  };

  // The cursor's dots sit on the tops of the stacked bands.
  const hoverMarks = (hover: HoverRecord, scale: ChartScale) => {
    const time = timeOfText(hover.date);
    const row = stacked.get(time);
    const x = scale.xOf(hover.date);
    return hover.values.map((value) => {
      if (value.axis === "second") return <ChartDot key={value.series} x={x} y={scale.yOf(value.value, "second")} color={value.color} />;
      const at = main.findIndex((each) => each.id === value.series);
      return row && at >= 0 ? <ChartDot key={value.series} x={x} y={scale.yOf(row.tops[at])} color={value.color} /> : null;
    });
  };

  return (
    <ChartFrame
      tooltipRows={tooltipRows}
      describeValue={describeValue}
      hoverMarks={hoverMarks}
      {...rest}
      {...frame}
      label={label}
      bare={bare}
      className={cx("ui-chart ui-area-chart", className)}
      ticks={ticks}
      secondTicks={secondTicks}
      hoverAt={hoverAt}
      summary={summary}
      formatTick={rest.formatTick ?? tickFormat}
    >
      {draw}
    </ChartFrame>
  );
}
