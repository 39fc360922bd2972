// A LongList of a given number of rows, or a LineChart of a given number of points, mounted on
// demand and measured in the page.
import "../../src/styles/index.css";
import "./bench.css";
import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { LineChart, ListRow, LongList } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __bench: { list(count: number): Promise<number>; pageDowns(times: number): Promise<number>; chart(count: number): Promise<number> };
  }
}

type Row = { id: string; title: string; group: string };
const rows = (count: number): Row[] =>
  Array.from({ length: count }, (_, at) => ({ id: `r${at}`, title: `Row ${at}`, group: `Group ${Math.floor(at / 50)}` }));

const DAY = 86_400_000;
const dayText = (time: number) => new Date(time).toISOString().slice(0, 10);
// Hourly points as ISO date-times, so 100,000 of them are distinct dates.
const points = (count: number) => {
  const start = Date.UTC(2000, 0, 1);
  return Array.from({ length: count }, (_, at) => ({
    date: count > 5000 ? new Date(start + at * 3_600_000).toISOString() : dayText(start + at * DAY),
    value: Math.round((50 + 30 * Math.sin(at / 40) + ((at * 7919) % 13)) * 10) / 10,
  }));
};

function Mounted({ children, done }: { children: React.ReactNode; done: () => void }) {
  useLayoutEffect(done, [done]);
  return <>{children}</>;
}

// Measured to the first painted frame after the component is in the page.
function mount(node: React.ReactNode, ready: () => boolean): Promise<number> {
  return new Promise((resolve) => {
    const start = performance.now();
    const root = createRoot(document.getElementById("root")!);
    const done = () => {
      const check = () => {
        if (ready()) resolve(performance.now() - start);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    };
    root.render(<Mounted done={done}>{node}</Mounted>);
  });
}

startWords();
window.__bench = {
  // The data is made before the clock starts: only the component's own work is measured.
  list(count) {
    const items = rows(count);
    return mount(
      <div className="bench-box">
        <LongList
          label="Rows"
          items={items}
          rowId={(row: Row) => row.id}
          renderRow={(row: Row) => <ListRow id={row.id} title={row.title} description={row.group} />}
          groupOf={(row: Row) => ({ key: row.group, label: row.group })}
          renderGroup={(group) => group.label}
        />
      </div>,
      () => document.querySelector("[role=option]") !== null,
    );
  },
  pageDowns(times) {
    const first = document.querySelector<HTMLElement>("[role=option]")!;
    first.focus();
    return new Promise((resolve) => {
      let last = performance.now();
      let longest = 0;
      let left = times;
      const step = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (left-- <= 0) return resolve(longest);
        const target = document.activeElement ?? first;
        target.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown", bubbles: true, cancelable: true }));
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
  },
  chart(count) {
    const series = [{ id: "a", label: "Values", points: points(count) }];
    return mount(
      <div className="bench-chart">
        <LineChart label="Values" series={series} height={300} />
      </div>,
      () => document.querySelector(".ui-chart-line") !== null,
    );
  },
};
