import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { ViewWatchContext } from "../contexts";
import { applyMove, dropTarget, moveChoices } from "./board-order";
import { Board } from "./board";
import { ChoiceList } from "./choice-list";
import { CommandList, type CommandItem } from "./command-list";
import { List, ListRow } from "./list";
import { groupRanked, labelScore, rankByLabel } from "./rank";
import { pageRows, useRovingList } from "./roving";

beforeAll(() => startWords());
afterEach(cleanup);

describe("rankByLabel", () => {
  it.each([
    ["Apples", 3_000_000],
    ["Grape", 999_998],
    ["Alps", 499_999],
    ["Map", 999_999],
    ["ap", 4_000_000],
    ["The apple", 2_000_000 - 4],
    ["Snap ap", 2_000_000 - 2],
    ["Pear", null],
  ])("scores %s for the query ap as %s", (label, score) => {
    expect(labelScore(label, "ap")).toBe(score);
  });

  it("orders best first, ties in input order, and keeps all for a blank query", () => {
    const items = ["Alps", "Grape", "Map", "Apples", "Pear", "Maps"].map((label) => ({ label }));
    expect(rankByLabel(items, "  AP ").map((item) => item.label)).toEqual(["Apples", "Map", "Maps", "Grape", "Alps"]);
    expect(rankByLabel(items, "   ")).toEqual(items);
  });

  it("orders groups by their best member and keeps rank order inside", () => {
    const a = { key: "a" };
    const b = { key: "b" };
    const ranked = [
      { id: "1", group: b },
      { id: "2", group: a },
      { id: "3", group: b },
      { id: "4" },
      { id: "5", group: a },
    ];
    expect(groupRanked(ranked).map((item) => item.id)).toEqual(["1", "3", "2", "5", "4"]);
  });
});

describe("CommandList", () => {
  const items: CommandItem[] = [
    { id: "apples", label: "Apples" },
    { id: "grape", label: "Grape", chosen: true },
    { id: "alps", label: "Alps" },
  ];

  it("is a combobox whose active option follows the keys, resets on a new query and chooses once per press", () => {
    const chosen = vi.fn();
    render(<CommandList label="Fruit" items={items} onChoose={chosen} />);
    const input = screen.getByRole("combobox");
    const active = () => document.getElementById(input.getAttribute("aria-activedescendant") ?? "")?.textContent;
    expect(active()).toBe("Grape");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(active()).toBe("Alps");
    fireEvent.change(input, { target: { value: "a" } });
    expect(active()).toBe("Apples");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(active()).toBe("Apples");
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.keyDown(input, { key: "Enter", repeat: true });
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(chosen).toHaveBeenCalledWith("apples");
  });

  it("keeps focus in the field when an option is pressed, and shows the empty text", () => {
    render(<CommandList label="Fruit" items={items} onChoose={() => undefined} />);
    const input = screen.getByRole("combobox");
    input.focus();
    const option = screen.getByRole("option", { name: "Alps" });
    expect(fireEvent.pointerDown(option)).toBe(false);
    expect(fireEvent.mouseDown(option)).toBe(false);
    fireEvent.change(input, { target: { value: "zzz" } });
    expect(screen.getByText("No matches")).toBeTruthy();
    expect(input.hasAttribute("aria-activedescendant")).toBe(false);
  });
});

describe("ChoiceList", () => {
  function Asked() {
    const [value, setValue] = useState<string | undefined>();
    return (
      <ChoiceList
        label="Pick"
        value={value}
        onChange={setValue}
        options={[
          { id: "a", label: "First" },
          { id: "b", label: "Second" },
        ]}
      />
    );
  }

  it("is answered once, then disabled with the taken one current", () => {
    render(<Asked />);
    fireEvent.click(screen.getByRole("button", { name: "Second" }));
    const [first, second] = screen.getAllByRole("button") as HTMLButtonElement[];
    expect(first.disabled && second.disabled).toBe(true);
    expect(second.getAttribute("aria-current")).toBe("true");
    expect(first.className).toContain("ui-choice-not-taken");
  });
});

describe("roving lists", () => {
  it.each([
    [400, 32, 12],
    [20, 32, 1],
    [0, 32, 10],
    [400, 0, 10],
    [Number.NaN, 32, 10],
  ])("a scroller of %s px over rows of %s px pages by %s", (scroller, row, page) => {
    expect(pageRows(scroller, row)).toBe(page);
  });

  function Rows({ ids, onOpen }: { ids: string[]; onOpen?: (id: string) => void }) {
    return (
      <List label="Things" onOpen={onOpen}>
        {ids.map((id) => (
          <ListRow key={id} id={id} title={id} properties={<button type="button">act {id}</button>} />
        ))}
      </List>
    );
  }

  it("keeps one tab stop, moves with the keys and leaves clicks on inner buttons alone", () => {
    const opened = vi.fn();
    render(<Rows ids={["a", "b", "c"]} onOpen={opened} />);
    const rows = screen.getAllByRole("option");
    expect(rows.map((row) => row.tabIndex)).toEqual([0, -1, -1]);
    act(() => rows[0].focus());
    fireEvent.keyDown(rows[0], { key: "End" });
    expect(document.activeElement).toBe(rows[2]);
    expect(rows.map((row) => row.tabIndex)).toEqual([-1, -1, 0]);
    fireEvent.click(screen.getByRole("button", { name: "act b" }));
    expect(opened).not.toHaveBeenCalled();
    fireEvent.click(rows[1]);
    expect(opened).toHaveBeenCalledWith("b", rows[1]);
  });

  it("gives the focus of a deleted row to the one that takes its place, or the new last", () => {
    const { rerender } = render(<Rows ids={["a", "b", "c"]} />);
    let rows = screen.getAllByRole("option");
    act(() => rows[1].focus());
    rerender(<Rows ids={["a", "c"]} />);
    rows = screen.getAllByRole("option");
    expect(document.activeElement).toBe(rows[1]);
    expect(rows[1].tabIndex).toBe(0);
    rerender(<Rows ids={["a"]} />);
    rows = screen.getAllByRole("option");
    expect(document.activeElement).toBe(rows[0]);
  });

  function Bare({ ids, onOpen }: { ids: string[]; onOpen?: (id: string) => void }) {
    const ref = useRef<HTMLDivElement>(null);
    const roving = useRovingList({ container: ref, onOpen });
    return (
      <div ref={ref} role="listbox" tabIndex={-1} {...roving.containerProps}>
        {ids.map((id) => (
          <div key={id} role="option" aria-selected={false} {...roving.rowProps(id)}>
            {id}
          </div>
        ))}
      </div>
    );
  }

  it("hands a row's keys and clicks to the latest drawing's handlers and rows", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Bare ids={["a", "b"]} onOpen={first} />);
    rerender(<Bare ids={["a", "b", "c"]} onOpen={second} />);
    const rows = screen.getAllByRole("option");
    fireEvent.click(rows[0]);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("a", rows[0]);
    act(() => rows[0].focus());
    fireEvent.keyDown(rows[0], { key: "End" });
    expect(document.activeElement).toBe(rows[2]);
    expect(rows.map((row) => row.tabIndex)).toEqual([-1, -1, 0]);
  });

  it.each([
    ["rows came before it", [["a", "b", "c", "d"], ["x", "y", "a", "b", "c", "d"], ["x", "y", "a", "c", "d"]], 1, "c"],
    ["it was the last row of a growing list", [["a", "z"], ["a", "b", "z"], ["a", "b", "c", "z"], ["a", "b", "c"]], 1, "c"],
    ["a row before it went first", [["a", "b", "c", "d", "e"], ["b", "c", "d", "e"], ["b", "d", "e"]], 2, "d"],
  ])("gives the focus of a deleted row to the one in its place when %s", (_, steps, focused, expected) => {
    for (const Drawn of [Rows, Bare]) {
      const { rerender, unmount } = render(<Drawn ids={steps[0]} />);
      act(() => screen.getAllByRole("option")[focused].focus());
      for (const ids of steps.slice(1)) rerender(<Drawn ids={ids} />);
      expect(document.activeElement?.getAttribute("data-ui-row-id")).toBe(expected);
      expect(screen.getAllByRole("option").filter((row) => row.tabIndex === 0)).toEqual([document.activeElement]);
      unmount();
    }
  });

  it("draws a row outside a list inert and reports it instead of throwing", () => {
    const problem = vi.fn();
    const { container } = render(
      <ViewWatchContext.Provider value={{ problem }}>
        <ListRow id="x" title="Loose" />
      </ViewWatchContext.Provider>,
    );
    expect(container.querySelector(".ui-list-row")?.hasAttribute("inert")).toBe(true);
    expect(problem).toHaveBeenCalledWith("warn", "ListRow must be inside a List");
  });
});

describe("board order", () => {
  const order = [
    { id: "A", column: "todo" },
    { id: "B", column: "todo" },
    { id: "C", column: "todo" },
    { id: "D", column: "done" },
  ];
  const ids = (placed: Array<{ id: string }>) => placed.map((card) => card.id).join("");

  it.each([
    ["A between B and C", "A", { column: "todo", index: 1 }, "BACD"],
    ["C to the top", "C", { column: "todo", index: 0 }, "CABD"],
    ["A past the end of its column", "A", { column: "todo", index: 9 }, "BCAD"],
    ["B onto another column's first place", "B", { column: "done", index: 0 }, "ACBD"],
    ["A into an empty column", "A", { column: "later", index: 0 }, "BCDA"],
  ])("moves %s", (_name, id, move, expected) => {
    expect(ids(applyMove(order, id, move))).toBe(expected);
  });

  it("finds the drop from the other cards' middles, so A below B is index 1", () => {
    const columns = [
      { id: "todo", box: { left: 0, top: 0, right: 200, bottom: 300 }, middles: [60, 100] },
      { id: "done", box: { left: 220, top: 0, right: 420, bottom: 300 }, middles: [] },
    ];
    expect(dropTarget(columns, 100, 80)).toEqual({ column: "todo", index: 1 });
    expect(dropTarget(columns, 210, 10)).toEqual({ column: "todo", index: 0 });
    expect(dropTarget(columns, 300, 500)).toEqual({ column: "done", index: 0 });
  });

  const columns = [
    { id: "todo", label: "To do" },
    { id: "done", label: "Done" },
  ];
  it.each([
    [0, 1, ["to-done"]],
    [0, 4, ["down", "bottom", "to-done"]],
    [1, 4, ["up", "down", "bottom", "to-done"]],
    [2, 4, ["top", "up", "down", "to-done"]],
    [3, 4, ["top", "up", "to-done"]],
  ])("the menu of the card at %s of %s offers %j", (p, n, expected) => {
    expect(moveChoices("todo", p, n, columns, () => 2).map((choice) => choice.id)).toEqual(expected);
  });

  it("moves to the end of another column and to the bottom of its own", () => {
    const choices = moveChoices("todo", 0, 4, columns, (column) => (column === "done" ? 2 : 4));
    expect(choices.find((choice) => choice.id === "to-done")).toMatchObject({ column: "done", index: 2 });
    expect(choices.find((choice) => choice.id === "bottom")).toMatchObject({ column: "todo", index: 3 });
  });
});

describe("Board", () => {
  const columns = [
    { id: "todo", label: "To do" },
    { id: "done", label: "Done" },
  ];
  const cards = [
    { id: "A", column: "todo", title: "Alpha" },
    { id: "B", column: "todo", title: "Beta" },
    { id: "Z", column: "elsewhere", title: "Zeta" },
  ];
  const titles = () => Array.from(document.querySelectorAll(".ui-board-card-title")).map((title) => title.textContent);

  it("shows a moved card at once and drops the held order when the move fails", async () => {
    let fail: (reason: Error) => void = () => undefined;
    const onMove = vi.fn(() => new Promise<void>((_resolve, reject) => (fail = reject)));
    render(<Board label="Work" columns={columns} cards={cards} onMove={onMove} />);
    expect(titles()).toEqual(["Alpha", "Beta", "Zeta"]);
    // The card is the one tab stop: Shift+F10 on it opens its move menu, and focus comes back to it.
    expect(screen.queryAllByRole("button")).toEqual([]);
    const alpha = screen.getByRole("option", { name: /Alpha/ });
    alpha.focus();
    fireEvent.keyDown(alpha, { key: "F10", shiftKey: true });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Move down", hidden: true }));
    expect(onMove).toHaveBeenCalledWith("A", { column: "todo", index: 1 });
    expect(titles()).toEqual(["Beta", "Alpha", "Zeta"]);
    expect(document.activeElement?.getAttribute("data-ui-row-id")).toBe("A");
    await act(async () => fail(new Error("no")));
    expect(titles()).toEqual(["Alpha", "Beta", "Zeta"]);
  });

  it("drops the held order when the incoming cards change", async () => {
    const { rerender } = render(<Board label="Work" columns={columns} cards={cards} onMove={() => new Promise(() => undefined)} />);
    // The handle answers the pointer; the card under it does not open.
    fireEvent.click(document.querySelector(".ui-board-card[data-ui-row-id='A'] .ui-move-handle")!);
    expect((await screen.findByRole("menu", { hidden: true })).getAttribute("aria-label")).toBe("Move “Alpha”");
    fireEvent.click(await screen.findByRole("menuitem", { name: "Move to Done", hidden: true }));
    expect(titles()).toEqual(["Beta", "Zeta", "Alpha"]);
    rerender(<Board label="Work" columns={columns} cards={[cards[1], cards[0], cards[2]]} onMove={() => undefined} />);
    expect(titles()).toEqual(["Beta", "Alpha", "Zeta"]);
  });
});

describe("Board keys", () => {
  it("moves between columns at the same position or the last card, skipping empty columns, and opens on Enter", () => {
    const opened = vi.fn();
    render(
      <Board
        label="Work"
        columns={[
          { id: "a", label: "A" },
          { id: "empty", label: "Empty" },
          { id: "b", label: "B" },
        ]}
        cards={[
          { id: "a1", column: "a", title: "One" },
          { id: "a2", column: "a", title: "Two" },
          { id: "a3", column: "a", title: "Three" },
          { id: "b1", column: "b", title: "Four" },
        ]}
        onOpen={opened}
      />,
    );
    const card = (title: string) => screen.getByText(title).closest<HTMLElement>(".ui-board-card")!;
    act(() => card("Three").focus());
    fireEvent.keyDown(card("Three"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(card("Four"));
    fireEvent.keyDown(card("Four"), { key: "ArrowLeft" });
    expect(document.activeElement).toBe(card("One"));
    fireEvent.keyDown(card("One"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(card("Two"));
    fireEvent.keyDown(card("Two"), { key: "Enter" });
    expect(opened).toHaveBeenCalledWith("a2");
  });
});
