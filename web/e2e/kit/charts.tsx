// A test page for the kit's charts, tiles, tables and steps, in both themes, under the release policy.
import "../../src/styles/index.css";
import "./charts.css";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { AreaChart, Button, Checklist, Countdown, LineChart, ListRow, LongList, Pagination, StatTile, Table, Timeline } from "../../src/kit";
import type { ChartSeries, HoverRecord } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __hovers: (string | null)[];
  }
}
window.__hovers = [];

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

function Long() {
  const [items, setItems] = useState(() => Array.from({ length: 1000 }, (_, at) => entry(at)));
  const [selected, setSelected] = useState<string | null>(null);
  return (
    <div className="charts-card">
      <Button onClick={() => setItems((now) => [...Array.from({ length: 5 }, (_, at) => entry(-(now.length + at))), ...now])}>Add on top</Button>
      <div className="charts-long" id="long">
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
      {theme === "light" && (
        <section className="charts-row">
          <Long />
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
