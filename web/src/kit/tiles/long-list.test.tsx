import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { ListRow } from "../lists/list";
import { LongList } from ".";

beforeAll(() => startWords());
afterEach(() => cleanup());
// jsdom lays nothing out: the list's box is given a height so the virtualiser has a window.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(480);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(320);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(DOMRect.fromRect({ width: 320, height: 48 }));
});

const ITEMS = Array.from({ length: 10_000 }, (_, at) => ({ id: `r${at}`, title: `Row ${at}`, group: `G${Math.floor(at / 100)}` }));
type Item = (typeof ITEMS)[number];

describe("LongList", () => {
  it("draws only a window of rows, with hidden headings and rows grouped under their label", () => {
    render(
      <LongList
        label="Many"
        items={ITEMS}
        rowId={(item: Item) => item.id}
        renderRow={(item: Item) => <ListRow id={item.id} title={item.title} />}
        groupOf={(item: Item) => ({ key: item.group, label: `Group ${item.group}` })}
        renderGroup={(group) => group.label}
        selectedId="r1"
      />,
    );
    const list = screen.getByRole("listbox", { name: "Many" });
    const options = screen.getAllByRole("option");
    expect(options.length).toBeGreaterThan(5);
    expect(options.length).toBeLessThan(100);
    expect(options[1].getAttribute("aria-selected")).toBe("true");
    expect(options[0].getAttribute("aria-setsize")).toBe("10000");
    expect(screen.getByRole("group", { name: "Group G0" }).contains(options[0])).toBe(true);
    const heading = list.querySelector("[data-entry=heading]")!;
    expect(heading.getAttribute("aria-hidden")).toBe("true");
    expect(heading.textContent).toBe("Group G0");
  });

  it("keeps a heading entry only where the group changes and survives a throwing rowId", () => {
    render(
      <LongList
        label="Few"
        items={[{ id: "a", group: "x" }, { id: "b", group: "x" }, { id: "c", group: "y" }]}
        rowId={(item) => {
          if (item.id === "b") throw new Error("no id");
          return item.id;
        }}
        renderRow={(item) => <ListRow id={item.id === "b" ? "row-1" : item.id} title={item.id} />}
        groupOf={(item) => ({ key: item.group, label: item.group })}
        renderGroup={(group) => group.label}
      />,
    );
    expect([...document.querySelectorAll("[data-entry]")].map((entry) => entry.getAttribute("data-entry"))).toEqual(["heading", "row", "row", "heading", "row"]);
  });
});
