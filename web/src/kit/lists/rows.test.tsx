import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { ViewWatchContext } from "../contexts";
import { EarlierConversations } from "./earlier";
import { List, ListRow } from "./list";
import { MessageRow } from "./message-row";
import { useRovingList, type RovingOrder } from "./roving";

beforeAll(() => startWords());
afterEach(cleanup);

describe("message rows", () => {
  it("mark unread rows, count messages for assistive technology, and report use outside a list", () => {
    const problem = vi.fn();
    render(
      <ViewWatchContext.Provider value={{ problem }}>
        <List label="Mail">
          <MessageRow id="1" from="Ada" subject="Plans" preview="See you" count={3} unread />
          <MessageRow id="2" from="Bo" subject="Hi" unread={false} />
        </List>
        <MessageRow id="3" from="Loose" />
      </ViewWatchContext.Provider>,
    );
    const [first, second] = screen.getAllByRole("option");
    expect(first.hasAttribute("data-unread") && first.hasAttribute("data-marked")).toBe(true);
    expect(second.hasAttribute("data-unread")).toBe(false);
    expect(second.hasAttribute("data-marked")).toBe(true);
    expect(first.textContent).toContain("Unread");
    expect(first.querySelector(".ui-message-row-count")?.textContent).toBe("3 messages");
    expect(first.getAttribute("title")).toBe("Ada");
    expect(problem).toHaveBeenCalledWith("warn", "MessageRow must be inside a List");
  });
});

describe("EarlierConversations", () => {
  it("names untitled conversations, opens by number and goes back on Escape", () => {
    const opened = vi.fn();
    const back = vi.fn();
    render(
      <EarlierConversations
        conversations={[
          { id: 7, title: "", at: "2026-01-02T10:00:00Z" },
          { id: 8, title: "Trip", at: "not a date" },
        ]}
        onOpen={opened}
        onBack={back}
      />,
    );
    const rows = screen.getAllByRole("option");
    expect(rows[0].textContent).toContain("Untitled conversation");
    expect(rows[0].querySelector("time")).not.toBeNull();
    expect(rows[1].querySelector("time")).toBeNull();
    fireEvent.keyDown(rows[0], { key: "Enter" });
    expect(opened).toHaveBeenCalledWith(7);
    fireEvent.keyDown(rows[1], { key: "Escape" });
    expect(back).toHaveBeenCalled();
  });
});

describe("roving lists with an order", () => {
  const ALL = Array.from({ length: 100 }, (_, at) => `r${at}`);

  function Long({ revealed }: { revealed: (id: string) => void }) {
    const ref = useRef<HTMLDivElement>(null);
    const [from, setFrom] = useState(0);
    const order: RovingOrder = {
      ids: ALL,
      indexOf: (id) => ALL.indexOf(id),
      reveal: (id) => {
        revealed(id);
        setFrom(Math.max(0, ALL.indexOf(id) - 2));
      },
    };
    const roving = useRovingList({ container: ref, order });
    return (
      <div ref={ref} role="listbox" tabIndex={-1} {...roving.containerProps}>
        {ALL.slice(from, from + 5).map((id) => (
          <div key={id} role="option" aria-selected={false} {...roving.rowProps(id)}>
            {id}
          </div>
        ))}
      </div>
    );
  }

  it("numbers the rows in the whole order and reveals an undrawn target before focusing it", () => {
    const revealed = vi.fn();
    render(<Long revealed={revealed} />);
    const first = screen.getByRole("option", { name: "r0" });
    expect(first.getAttribute("aria-posinset")).toBe("1");
    expect(first.getAttribute("aria-setsize")).toBe("100");
    act(() => first.focus());
    fireEvent.keyDown(first, { key: "End" });
    expect(revealed).toHaveBeenCalledWith("r99");
    expect(document.activeElement?.textContent).toBe("r99");
    expect(screen.getByRole("option", { name: "r99" }).tabIndex).toBe(0);
  });
});

describe("lists inside rows", () => {
  const roles = (container: HTMLElement) =>
    Array.from(container.querySelectorAll(".ui-list, [data-ui-row-id]"))
      .filter((element) => element.closest("[data-leaving]") === null)
      .map((element) => `${element.getAttribute("role")} ${element.getAttribute("aria-label") ?? element.getAttribute("data-ui-row-id")}`);

  it("make a tree of the outer list, its rows and the inner lists as groups, and a plain list again once alone", () => {
    const inner = <List label="Inner"><ListRow id="i1" title="Inner one" /></List>;
    const { container, rerender } = render(
      <List label="Outer">
        <ListRow id="o1" title="Outer one" />
        <ListRow id="o2" content={inner} />
      </List>,
    );
    expect(roles(container)).toEqual(["tree Outer", "treeitem o1", "treeitem o2", "group Inner", "treeitem i1"]);
    rerender(
      <List label="Outer">
        <ListRow id="o1" title="Outer one" />
      </List>,
    );
    expect(roles(container)).toEqual(["listbox Outer", "option o1"]);
  });
});
