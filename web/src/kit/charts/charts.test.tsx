import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setLanguage, startWords } from "../../words";
import { APP_WORDS } from "../../words/tables";
import { ViewWatchContext } from "../contexts";
import { AreaChart, LineChart } from ".";
import type { ChartSeries } from ".";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  setLanguage("en", APP_WORDS);
});

const days = (values: (number | null)[], from = 1) =>
  values.flatMap((value, at) => (value === null ? [] : [{ date: `2024-03-${String(from + at).padStart(2, "0")}`, value }]));

const chart = () => document.querySelector<HTMLElement>(".ui-chart")!;
const key = (name: string) => fireEvent.keyDown(chart(), { key: name });

describe("LineChart", () => {
  it("steps through dates by key, tells onHover only on change and leaves Escape alone when nothing is hovered", () => {
    const onHover = vi.fn();
    const outer = vi.fn();
    render(
      <div onKeyDown={(event) => outer(event.key)}>
        <LineChart label="Steps" series={[{ id: "a", label: "Walked", points: days([3, 5, 4]) }]} onHover={onHover} />
      </div>,
    );
    expect(chart().getAttribute("role")).toBe("slider");
    expect(chart().getAttribute("aria-valuenow")).toBe("2");
    key("Escape");
    expect(outer).toHaveBeenCalledWith("Escape");
    key("ArrowLeft");
    expect(onHover).toHaveBeenLastCalledWith(expect.objectContaining({ date: "2024-03-03" }));
    key("ArrowRight");
    expect(onHover).toHaveBeenCalledTimes(1);
    key("Home");
    key("ArrowLeft");
    expect(onHover).toHaveBeenCalledTimes(2);
    expect(chart().getAttribute("aria-valuenow")).toBe("0");
    expect(chart().getAttribute("aria-valuetext")).toBe("Mar 1: Walked 3");
    outer.mockClear();
    key("Escape");
    expect(outer).not.toHaveBeenCalled();
    expect(onHover).toHaveBeenLastCalledWith(undefined);
  });

  it("describes itself with the span and each series as an image when bare", () => {
    render(<LineChart label="Weight" bare series={[{ id: "w", label: "Kilos", points: days([80, 78.5, 79]) }]} />);
    expect(chart().getAttribute("role")).toBe("img");
    expect(chart().getAttribute("aria-label")).toBe(
      "Weight. From Mar 1 to Mar 3. Kilos: from 80 to 79, lowest 78.5, highest 80.",
    );
  });

  it("puts a single date in the middle of the plot with its label centred, and draws a dot", () => {
    render(<LineChart label="One" series={[{ id: "a", label: "A", points: [{ date: "2024-03-01", value: 2 }] }]} />);
    const label = document.querySelector(".ui-chart-dates text")!;
    const dot = document.querySelector(".ui-chart-point")!;
    expect(label.getAttribute("text-anchor")).toBe("middle");
    expect(Number(label.getAttribute("x"))).toBeCloseTo(Number(dot.getAttribute("cx")));
    expect(document.querySelector(".ui-chart-line")).toBeNull();
  });

  it("dashes the segments next to estimates", () => {
    const points = days([1, 2, 3, 4]).map((point, at) => ({ ...point, estimated: at % 2 === 1 }));
    render(<LineChart label="Guess" curve="straight" series={[{ id: "a", label: "A", points }]} />);
    expect(document.querySelectorAll(".ui-chart-line-dashed")).toHaveLength(1);
    expect(document.querySelector(".ui-chart-line-dashed")!.getAttribute("d")!.match(/M/g)).toHaveLength(3);
  });

  it("puts points given out of order in time order, keeps the first of a date given twice and carries estimates along", () => {
    const points = [
      { date: "2024-03-04", value: 4, estimated: true },
      { date: "nope", value: 8 },
      { date: "2024-03-01", value: 1 },
      { date: "2024-03-03", value: 3, estimated: true },
      { date: "2024-03-02", value: 2 },
      { date: "2024-03-01", value: 9, estimated: true },
    ];
    render(<LineChart label="Mixed" curve="straight" series={[{ id: "a", label: "A", points }]} />);
    // The 9 given again for Mar 1 is left out of the summary and the axis too.
    expect(chart().getAttribute("aria-valuetext")).toBe("From Mar 1 to Mar 4. A: from 1 to 4, lowest 1, highest 4.");
    expect([...document.querySelectorAll(".ui-chart-ticks text")].map((text) => text.textContent)).toEqual(["1", "2", "3", "4"]);
    const seen: string[] = [];
    key("Home");
    for (let step = 0; step < 4; step++) {
      seen.push(chart().getAttribute("aria-valuetext")!);
      key("ArrowRight");
    }
    expect(seen).toEqual(["Mar 1: A 1", "Mar 2: A 2", "Mar 3: A 3 Estimated", "Mar 4: A 4 Estimated"]);
    // Solid from the 1st to the 2nd; dashed from the 2nd to the 3rd and the 3rd to the 4th.
    expect(document.querySelector(".ui-chart-line:not(.ui-chart-line-dashed)")!.getAttribute("d")!.match(/M/g)).toHaveLength(1);
    expect(document.querySelector(".ui-chart-line-dashed")!.getAttribute("d")!.match(/M/g)).toHaveLength(2);
  });

  it("marks the plot changed only when the dates change, however the same points are given again", () => {
    const changed = () => document.querySelector(".ui-chart-plot")!.hasAttribute("data-changed");
    const series = (points: { date: string; value: number }[]) => [{ id: "a", label: "A", points }];
    const { rerender } = render(<LineChart label="Same" series={series(days([1, 2, 3]))} />);
    expect(changed()).toBe(false);
    rerender(<LineChart label="Same" series={series(days([1, 2, 3]).reverse())} />);
    expect(changed()).toBe(false);
    rerender(<LineChart label="Same" series={[...series(days([1, 2, 3])), { id: "b", label: "B", points: days([3, 2, 1]) }]} />);
    expect(changed()).toBe(false);
    rerender(<LineChart label="Same" series={series(days([1, 2, 3], 2))} />);
    expect(changed()).toBe(true);
  });

  it("tints an axis only when exactly one series of two axes lies on it", () => {
    const { rerender } = render(
      <LineChart
        label="Two"
        series={[
          { id: "a", label: "A", points: days([1, 2]) },
          { id: "b", label: "B", points: days([1, 3]) },
          { id: "c", label: "C", points: days([100, 300]), axis: "second" },
        ]}
      />,
    );
    const tinted = () => [...document.querySelectorAll(".ui-chart-ticks")].map((group) => group.hasAttribute("data-tinted"));
    expect(tinted()).toEqual([false, true]);
    expect(document.querySelectorAll(".ui-chart-ticks-second text")).toHaveLength(document.querySelectorAll(".ui-chart-grid line").length);
    rerender(<LineChart label="All second" series={[{ id: "c", label: "C", points: days([100, 300]), axis: "second" }]} />);
    expect(tinted()).toEqual([false]);
  });

  it("draws what it can of hostile series and reports the rest, never a NaN", () => {
    const problem = vi.fn();
    const series = [
      null,
      { id: "a", label: "A", points: [{ date: "yesterday", value: 1 }, { date: "2024-03-01", value: Number.NaN }, { date: "2024-03-02", value: 4 }, { date: "2024-03-03", value: 1.7e12 }] },
      { id: "b", label: 7, points: "none" },
      { id: "c", label: "C", points: [{ date: "2024-03-02", value: 1.7e12 + 1 }] },
    ] as unknown as ChartSeries[];
    render(
      <ViewWatchContext.Provider value={{ problem }}>
        <LineChart label="Bad" series={series} markers={[{ date: "soon", label: "x" }, null] as never} />
      </ViewWatchContext.Provider>,
    );
    expect(document.querySelector(".ui-chart-svg")!.outerHTML).not.toMatch(/NaN|Infinity/);
    expect(problem).toHaveBeenCalledWith("warn", expect.stringContaining("left out 3"));
  });

  it.each([
    ["LineChart", LineChart],
    ["AreaChart", AreaChart],
  ])("%s reads a day or a date and time, and warns naming the texts it leaves out", (_name, Chart) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const points = [
      { date: "2025-01-05 10:00", value: 1 },
      { date: "Jan 6, 2025", value: 2 },
      { date: "2025/01/07", value: 3 },
      { date: "2025-01-08", value: 4 },
      { date: "2025-01-09T08:30", value: 5 },
    ];
    render(<Chart label="Mixed" series={[{ id: "a", label: "A", points }]} />);
    expect(chart().getAttribute("aria-valuemax")).toBe("2");
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toMatch(/left out 2 .*"Jan 6, 2025", "2025\/01\/07"/);
    warn.mockRestore();
  });

  it.each([
    ["tiny values", [0.0001, 0.0003, 0.0002]],
    ["values a hair apart", [1.0001, 1.0004]],
    ["ordinary values", [0, 40, 20]],
  ])("labels the ticks of %s so that no two neighbours read the same", (_name, values) => {
    render(<LineChart label="Small" series={[{ id: "a", label: "A", points: days(values) }]} />);
    const texts = [...document.querySelectorAll(".ui-chart-ticks text")].map((text) => text.textContent);
    expect(texts.length).toBeGreaterThan(1);
    expect(texts.every((text, at) => at === 0 || text !== texts[at - 1])).toBe(true);
  });

  it("shows the empty words with no dates and keeps its height", () => {
    render(<LineChart label="Nothing" series={[]} height={120} />);
    expect(chart().textContent).toBe("Nothing to show yet");
    expect(chart().style.height).toBe("120px");
    expect(chart().getAttribute("role")).toBe("img");
  });
});

describe("AreaChart", () => {
  it("stacks shares, never lowers a band below zero and puts the lowest band on top", () => {
    render(
      <AreaChart
        label="Shares"
        stack="percent"
        onHover={() => undefined}
        series={[
          { id: "a", label: "A", points: days([1, 0, -3]) },
          { id: "b", label: "B", points: days([3, 0, 2]) },
        ]}
      />,
    );
    expect([...document.querySelectorAll(".ui-chart-band")].map((band) => band.getAttribute("data-series"))).toEqual(["b", "a"]);
    expect([...document.querySelectorAll(".ui-chart-ticks text")].map((text) => text.textContent)).toEqual(["0%", "25%", "50%", "75%", "100%"]);
    key("Home");
    expect(chart().getAttribute("aria-valuetext")).toBe("Mar 1: B 75%, A 25%");
    key("ArrowRight");
    expect(chart().getAttribute("aria-valuetext")).toBe("Mar 2: B 0%, A 0%");
    key("ArrowRight");
    expect(chart().getAttribute("aria-valuetext")).toBe("Mar 3: B 100%, A 0%");
  });

  it("adds a total row to the tooltip when stacked as sums", () => {
    render(<AreaChart label="Sums" series={[{ id: "a", label: "A", points: days([1, 2]) }, { id: "b", label: "B", points: days([3, 4]) }]} />);
    key("End");
    const rows = [...document.querySelectorAll(".ui-chart-tooltip-row")].map((row) => row.textContent);
    expect(rows).toEqual(["B4", "A2", "Total6"]);
  });
});
