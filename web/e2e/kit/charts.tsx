// A test page for the kit's charts, tiles, tables and steps, in both themes, under the release policy.
import "../../src/styles/index.css";
import "./charts.css";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import {
  AreaChart,
  Button,
  CalendarHeader,
  Checklist,
  Countdown,
  Heatmap,
  LineChart,
  ListRow,
  LongList,
  MonthGrid,
  Pagination,
  StatTile,
  Steps,
  Table,
  TimeGrid,
  Timeline,
} from "../../src/kit";
import type { CalendarItemData } from "../../src/kit";
import type { ChartSeries, HoverRecord } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __hovers: (string | null)[];
    __calendar: unknown[];
  }
}
window.__hovers = [];
window.__calendar = [];

const NOW = new Date(2026, 5, 14, 10, 0);
const day = (offset: number) => {
  const date = new Date(2026, 3, 1 + offset);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
};
const wave = (count: number, base: number, swing: number, phase = 0) =>
  Array.from({ length: count }, (_, at) => ({ date: day(at), value: Math.round((base + swing * Math.sin(at / 4 + phase) + at * 0.6) * 10) / 10 }));

const STEPS_SERIES: ChartSeries[] = [
  { id: "steps", label: "Steps", points: wave(30, 60, 12) },
  { id: "goal", label: "Goal", points: wave(30, 60, 0).map((point) => ({ ...point, value: 70 })), style: "thin" },
  {
    id: "forecast",
    label: "Forecast",
    points: [...wave(30, 60, 12).slice(24), ...Array.from({ length: 8 }, (_, at) => ({ date: day(30 + at), value: 88 + at * 1.5, estimated: true }))],
    style: "dashed",
  },
];
const WEIGHT: ChartSeries[] = [
  { id: "weight", label: "Weight", points: wave(40, 80, 1.5).map((point, at) => ({ ...point, value: Math.round((82 - at * 0.08 + Math.sin(at / 3)) * 10) / 10 })), style: "filled", color: "teal" },
  { id: "sleep", label: "Sleep", points: wave(40, 7, 0.8).map((point, at) => ({ ...point, value: Math.round((7 + Math.cos(at / 5)) * 10) / 10 })), axis: "second", color: "indigo" },
];
const SPEND: ChartSeries[] = [
  { id: "food", label: "Food", points: wave(12, 40, 8) },
  { id: "rent", label: "Rent", points: wave(12, 60, 2, 1) },
  { id: "fun", label: "Fun", points: wave(12, 15, 10, 2).map((point, at) => ({ ...point, estimated: at >= 10 })) },
];
const ROWS = [
  { id: "1", name: "Apples", kind: "Fruit", count: 12 },
  { id: "2", name: "Bread", kind: "Bakery", count: 2 },
  { id: "3", name: "Cheese", kind: "Dairy", count: 1 },
  { id: "4", name: "Dates", kind: "Fruit", count: 200 },
];

type Entry = { id: string; title: string; group: string };
const entry = (at: number): Entry => ({ id: `e${at}`, title: `Entry ${at}`, group: `Week ${Math.floor(Math.abs(at) / 20) + (at < 0 ? 100 : 1)}` });

// Two lengths: the longer one is first drawn with only its first entries to learn the row height.
function Long({ id, count }: { id: string; count: number }) {
  const [items, setItems] = useState(() => Array.from({ length: count }, (_, at) => entry(at)));
  const [selected, setSelected] = useState<string | null>(null);
  return (
    <div className="charts-card">
      <Button onClick={() => setItems((now) => [...Array.from({ length: 5 }, (_, at) => entry(-(now.length + at))), ...now])}>Add on top</Button>
      <div className="charts-long" id={id}>
        <LongList
          label="Entries"
          items={items}
          rowId={(item: Entry) => item.id}
          renderRow={(item: Entry) => <ListRow id={item.id} title={item.title} properties={item.group} />}
          groupOf={(item: Entry) => ({ key: item.group, label: item.group })}
          renderGroup={(group) => <span className="charts-heading">{group.label}</span>}
          selectedId={selected}
          onSelect={setSelected}
        />
      </div>
    </div>
  );
}

const at = (day: number, hour: number, minute = 0) => new Date(2026, 5, day, hour, minute);
const key = (date: Date) => `${date.getDate()} ${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;

function Calendars({ theme }: { theme: "light" | "dark" }) {
  const [items, setItems] = useState<CalendarItemData[]>([
    { id: "trip", title: "Trip to the lakes", start: at(9, 0), end: at(12, 0), allDay: true, tint: "var(--color-teal)" },
    { id: "dentist", title: "Dentist", start: at(10, 9), end: at(10, 10) },
    { id: "lunch", title: "Lunch with Ada", start: at(10, 9, 30), end: at(10, 11) },
    { id: "call", title: "Call", start: at(11, 14), end: at(11, 14, 30) },
    { id: "late", title: "Night train", start: at(11, 23), end: at(12, 1), tint: "var(--color-purple)" },
    { id: "fixed", title: "Standup", start: at(12, 9), end: at(12, 9, 15), fixed: true },
    ...[1, 2, 3, 4].map((n) => ({ id: `m${n}`, title: `Errand ${n}`, start: at(17, 8 + n), end: at(17, 9 + n) })),
  ]);
  const note = (entry: unknown) => theme === "light" && window.__calendar.push(entry);
  const change = (id: string, range: { start: Date; end: Date; allDay: boolean }) => {
    note({ change: id, start: key(range.start), end: key(range.end), allDay: range.allDay });
    setItems((now) => now.map((item) => (item.id === id ? { ...item, ...range } : item)));
  };
  const create = (range: { start: Date; end: Date; allDay: boolean }) => note({ create: true, start: key(range.start), end: key(range.end), allDay: range.allDay });
  const label = (item: CalendarItemData) => String(item.title);
  return (
    <section className="charts-row charts-calendars">
      <div className="charts-card" id={`month-${theme}`}>
        <CalendarHeader title="June 2026" subtitle="Week 24" date={NOW} onDate={() => undefined} onStep={() => undefined} />
        <MonthGrid label="June" month={NOW} now={NOW} items={items} itemLabel={label} onCreate={create} onChange={change} onOpen={(id) => note({ open: id })} />
      </div>
      <div className="charts-card charts-week" id={`week-${theme}`}>
        <TimeGrid
          label="Week"
          days={[at(9, 0), at(10, 0), at(11, 0), at(12, 0)]}
          now={NOW}
          items={items.filter((item) => !item.id.startsWith("m"))}
          itemLabel={label}
          onCreate={create}
          onChange={change}
          onOpen={(id) => note({ open: id })}
        />
      </div>
      <div className="charts-card">
        <Heatmap label="Runs" end="2026-06-14" weeks={20} days={Array.from({ length: 140 }, (_, n) => ({ date: new Date(2026, 1, 1 + n).toISOString().slice(0, 10), value: (n * 7) % 5 }))} />
        <Steps label="Brew" steps={[{ id: "a", text: "Grind the beans" }, { id: "b", text: "Heat the water" }, { id: "c", text: "Pour slowly" }]} done={new Set(["a"])} onTick={() => undefined} />
      </div>
    </section>
  );
}

function Charts({ theme }: { theme: "light" | "dark" }) {
  const [page, setPage] = useState(4);
  const [steps, setSteps] = useState([
    { id: "a", title: "Book the train", done: true },
    { id: "b", title: "Pack the tent", done: false, due: "2026-06-12" },
    { id: "c", title: "Buy a map", done: false, due: "2026-06-16" },
  ]);
  const [selected, setSelected] = useState<string | null>("2");
  const onHover = theme === "light" ? (hover?: HoverRecord) => window.__hovers.push(hover ? hover.date : null) : undefined;
  return (
    <div className="ui-theme charts" data-theme={theme} id={`charts-${theme}`}>
      <section className="charts-row">
        <div className="charts-card" id={`line-${theme}`}>
          <LineChart label="Daily steps" series={STEPS_SERIES} markers={[{ date: day(12), label: "New shoes" }, { date: day(20), label: "Best day", series: "steps" }]} onHover={onHover} />
        </div>
        <div className="charts-card">
          <LineChart label="Weight and sleep" series={WEIGHT} formatSecondValue={(value) => `${value} h`} />
        </div>
      </section>
      <section className="charts-row">
        <div className="charts-card" id={`area-${theme}`}>
          <AreaChart label="Spending" series={SPEND} />
        </div>
        <div className="charts-card">
          <AreaChart label="Spending shares" stack="percent" series={SPEND} />
        </div>
      </section>
      <section className="charts-row">
        <StatTile label="Visitors" value="1,204" delta="+12% this week" trend={wave(20, 30, 6)} />
        <StatTile label="Orders" value={87} delta="−3" trend={wave(20, 30, 6, 2)} trendAs="filled" />
        <StatTile.Skeleton label="Loading" delta trend />
      </section>
      <section className="charts-row">
        <div className="charts-card">
          <Table
            label="Pantry"
            rows={ROWS}
            getRowId={(row) => row.id}
            selectedId={selected}
            onSelect={setSelected}
            columns={[
              { key: "name", header: "Name", render: (row) => row.name },
              { key: "kind", header: "Kind", render: (row) => row.kind },
              { key: "count", header: "Count", align: "end", render: (row) => row.count },
            ]}
          />
          <Pagination label="Pages" page={page} pages={10} onPage={setPage} />
        </div>
        <div className="charts-card">
          <Checklist
            label="Before the trip"
            now={NOW}
            steps={steps}
            onCheck={(id, done) => setSteps((now) => now.map((step) => (step.id === id ? { ...step, done } : step)))}
            onMove={async (id, index) => {
              setSteps((now) => {
                const step = now.find((each) => each.id === id)!;
                const rest = now.filter((each) => each.id !== id);
                return [...rest.slice(0, index), step, ...rest.slice(index)];
              });
            }}
          />
        </div>
      </section>
      <section className="charts-row">
        <div className="charts-card">
          <Countdown label="the trip" to="2026-06-20" from="2026-06-01" now={NOW} />
        </div>
        <div className="charts-card">
          <Countdown label="the meeting" to={new Date(2026, 5, 14, 11, 30)} now={NOW} />
        </div>
        <div className="charts-card">
          <Timeline
            label="History"
            now={NOW}
            events={[
              { id: "1", date: "2026-06-12T09:30", title: "Tickets booked", tone: "success" },
              { id: "2", date: "2026-06-02", title: "Idea", description: "A week by the lakes." },
              { id: "3", date: "2025-12-24", title: "Last trip", tone: "accent" },
            ]}
          />
        </div>
      </section>
      <Calendars theme={theme} />
      {theme === "light" && (
        <section className="charts-row">
          <Long id="long" count={1000} />
          <Long id="many" count={20_000} />
        </section>
      )}
    </div>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Charts theme="light" />
    <Charts theme="dark" />
  </StrictMode>,
);
