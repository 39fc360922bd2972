import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { KitParts } from "./kit-parts";
import type { KitReach } from "./read";
import { dateOfText } from "./schemas";

beforeAll(() => startWords());
afterEach(cleanup);

const fence = (value: unknown) => JSON.stringify(value);

describe("tile parts", () => {
  it("shows a table cell with a date format that is no date as its text, and marks whole cells", () => {
    const { container } = render(
      <KitParts
        fence={fence({ type: "Table", props: { label: "Trips", columns: [{ field: "when", label: "When", format: "date" }, { field: "cost", label: "Cost", format: "number" }], rows: [{ when: "someday", cost: 1234.567 }] } })}
      />,
    );
    const cells = [...container.querySelectorAll(".ui-kit-cell-whole")].map((cell) => cell.textContent);
    expect(cells).toEqual(["someday", "1,234.57"]);
    expect(container.querySelector(".ui-kit-cell-label")?.textContent).toBe("When");
  });

  it("keeps a streaming table's last row as one element while its id arrives, and redraws a row whose cells change", () => {
    const part = (rows: string, arriving: boolean) => (
      <KitParts fence={`{"type":"Table","props":{"label":"Trips","columns":[{"field":"what","label":"What"}],"rows":[${rows}`} arriving={arriving} />
    );
    const { container, rerender } = render(part(`{"id":"a","what":"Hotel"},{"id":"b`, true));
    const draw = (rows: string, arriving: boolean) => rerender(part(rows, arriving));
    const last = () => container.querySelectorAll("tbody tr")[1];
    const first = container.querySelector("tbody tr");
    const growing = last();
    draw(`{"id":"a","what":"Hotel"},{"id":"bb","what":"Tra`, true);
    expect(last()).toBe(growing);
    expect(container.querySelector("[data-leaving]")).toBeNull();
    draw(`{"id":"a","what":"Hostel"},{"id":"bb","what":"Train"}]}}`, false);
    expect(container.querySelector("tbody tr")).toBe(first);
    expect([...container.querySelectorAll("tbody tr:not([data-leaving]) td")].map((cell) => cell.textContent)).toEqual(["WhatHostel", "WhatTrain"]);
  });

  it("puts a streamed table's keyboard stop on its first row once it settles, as for a table drawn whole", () => {
    const part = (rows: string, arriving: boolean) => (
      <KitParts fence={`{"type":"Table","props":{"label":"Trips","columns":[{"field":"what","label":"What"}],"rows":[${rows}`} arriving={arriving} />
    );
    const { container, rerender } = render(part(`{"id":"a","what":"Ho`, true));
    rerender(part(`{"id":"a","what":"Hotel"},{"id":"b","what":"Tr`, true));
    rerender(part(`{"id":"a","what":"Hotel"},{"id":"b","what":"Train"},{"id":"c","what":"Ca`, true));
    rerender(part(`{"id":"a","what":"Hotel"},{"id":"b","what":"Train"},{"id":"c","what":"Car"}]}}`, false));
    const stops = [...container.querySelectorAll<HTMLElement>("tbody tr:not([data-leaving])")].map((row) => row.tabIndex);
    expect(stops).toEqual([0, -1, -1]);
  });

  it("draws a badge whose tone streams in without marking it changed", () => {
    const part = (text: string, arriving: boolean) => <KitParts fence={`{"type":"Badge","props":{"text":"Late","tone":"${text}`} arriving={arriving} />;
    const { container, rerender } = render(part("war", true));
    rerender(part(`warning"}}`, true));
    rerender(part(`warning"}}`, false));
    const badge = container.querySelector(".ui-badge")!;
    expect(badge.getAttribute("data-tone")).toBe("warning");
    expect(badge.hasAttribute("data-changed")).toBe(false);
  });

  it("sums a field over queried rows", () => {
    const watch = vi.fn<NonNullable<KitReach["watch"]>>(() => () => undefined);
    const { container } = render(<KitParts fence={fence({ type: "StatTile", props: { label: "Spent", sum: { of: { from: "costs" }, field: "amount" } } })} reach={{ watch }} />);
    expect(container.querySelector(".ui-skeleton")).not.toBeNull();
    act(() => watch.mock.calls[0][1]([{ amount: 10.5 }, { amount: "x" }, { amount: 2 }]));
    expect(container.textContent).toContain("12.5");
  });

  it("shows a chart series with rows as a skeleton while arriving, and subscribes once complete", () => {
    const watch = vi.fn<NonNullable<KitReach["watch"]>>(() => () => undefined);
    const part = fence({ type: "LineChart", props: { label: "Weight", series: [{ label: "kg", rows: { from: "weights" } }] } });
    const { container, rerender } = render(<KitParts fence={part} reach={{ watch }} arriving />);
    expect(watch).not.toHaveBeenCalled();
    expect(container.querySelector(".ui-skeleton")).not.toBeNull();
    rerender(<KitParts fence={part} reach={{ watch }} />);
    expect(watch).toHaveBeenCalledTimes(1);
    act(() => watch.mock.calls[0][1]([{ date: "2026-01-01", value: 80 }, { date: "2026-01-02", value: 79 }]));
    expect(container.querySelector(".ui-kit-chart .ui-kit-chart-label")?.textContent).toBe("Weight");
  });

  it("ticks literal rows at once and turns the tick back when the action fails; without ids there are no ticks", async () => {
    let reject: (error: Error) => void = () => undefined;
    const run = vi.fn(() => new Promise((_, no) => (reject = no)));
    const rows = [{ id: "a", title: "Pack" }, { id: 2, title: "Go" }];
    const part = (given: unknown[]) => fence({ type: "Checklist", props: { label: "Trip", rows: given, check: { name: "tick", input: { list: 1 } } } });
    const { container } = render(<KitParts fence={part(rows)} reach={{ run }} />);
    const tick = () => container.querySelector<HTMLButtonElement>(".ui-checklist-step button.ui-tick, .ui-checklist-step .ui-tick")!;
    fireEvent.click(tick());
    expect(run).toHaveBeenCalledWith("tick", { list: 1, id: "a", done: true });
    expect(container.querySelector(".ui-checklist-step-done")).not.toBeNull();
    await act(async () => reject(new Error("no")));
    expect(container.querySelector(".ui-checklist-step-done")).toBeNull();
    expect(container.textContent).toContain("That didn't work");
    cleanup();
    const without = render(<KitParts fence={part([{ title: "Pack" }, { id: "b", title: "Go" }])} reach={{ run }} />);
    expect(without.container.querySelectorAll(".ui-checklist-step")).toHaveLength(2);
    expect(without.container.querySelector("button.ui-tick")).toBeNull();
  });

  it("reads a plain day as local midnight", () => {
    expect(dateOfText("2026-03-29")?.getTime()).toBe(new Date(2026, 2, 29).getTime());
    expect(dateOfText("2026-03-29T10:00:00Z")?.toISOString()).toBe("2026-03-29T10:00:00.000Z");
    expect(dateOfText("soon")).toBeNull();
  });
});
