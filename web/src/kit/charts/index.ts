import "./charts.css";
export { chartColorOf, chartTicks, alignedTicks, chartPath } from "./scale";
export {
  ChartFrame,
  ChartTooltipRows,
  ChartDot,
  type ChartFrameProps,
  type ChartSeries,
  type ChartPoint,
  type ChartMarker,
  type ChartScale,
  type ChartTick,
  type HoverRecord,
  type HoverValue,
  type SummaryEntry,
  type TooltipRow,
} from "./frame";
export { LineChart, AreaChart, type LineChartProps, type AreaChartProps } from "./charts";
