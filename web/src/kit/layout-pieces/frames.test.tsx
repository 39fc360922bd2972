import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { Panel, RefusedChange, RefusedMark, Separator, SplitView, UnderConstruction, UnderConstructionContext } from "./frames";

beforeAll(() => startWords());
afterEach(cleanup);

describe("UnderConstruction", () => {
  it("in a finished module draws nothing and notes each label once", () => {
    const left = vi.fn();
    const context = { building: false, left };
    const { container, rerender } = render(
      <UnderConstructionContext value={context}>
        <UnderConstruction label="Chart" />
      </UnderConstructionContext>,
    );
    rerender(
      <UnderConstructionContext value={context}>
        <UnderConstruction label="Chart" />
      </UnderConstructionContext>,
    );
    rerender(
      <UnderConstructionContext value={context}>
        <UnderConstruction label="Table" />
      </UnderConstructionContext>,
    );
    expect(container.innerHTML).toBe("");
    expect(left.mock.calls).toEqual([["Chart"], ["Table"]]);
  });

  it.each([
    ["Chart", "Chart, not built yet"],
    [undefined, "Not built yet"],
  ])("while building, or outside a module, shows a place labelled for %s", (label, name) => {
    render(
      <UnderConstructionContext value={{ building: true, left: () => undefined }}>
        <UnderConstruction label={label} lines={3} />
      </UnderConstructionContext>,
    );
    const place = screen.getByRole("status", { name });
    expect(place.style.getPropertyValue("--construction-lines")).toBe("3");
    cleanup();
    render(<UnderConstruction label={label} />);
    expect(screen.getByRole("status", { name })).toBeTruthy();
  });
});

describe("SplitView", () => {
  it("Escape inside the reader first takes the focus to the reader, then goes back", () => {
    const back = vi.fn();
    render(<SplitView list={<button>Item</button>} reader={<button>Reply</button>} readerKey="a" label="Message" onBack={back} />);
    const reader = screen.getByRole("region", { name: "Message" });
    const reply = screen.getByRole("button", { name: "Reply" });
    act(() => reply.focus());
    fireEvent.keyDown(reply, { key: "Escape" });
    expect(document.activeElement).toBe(reader);
    expect(back).not.toHaveBeenCalled();
    fireEvent.keyDown(reader, { key: "Escape" });
    expect(back).toHaveBeenCalledOnce();
    // From the list it goes back at once.
    fireEvent.keyDown(screen.getByRole("button", { name: "Item" }), { key: "Escape" });
    expect(back).toHaveBeenCalledTimes(2);
  });

  it("gives the focus back to the remembered list row when the reader closes", () => {
    const { rerender } = render(<SplitView list={<button>Item</button>} placeholder="Pick one" />);
    const item = screen.getByRole("button", { name: "Item" });
    act(() => item.focus());
    rerender(<SplitView list={<button>Item</button>} reader={<p>Text</p>} readerKey="a" placeholder="Pick one" />);
    act(() => (document.activeElement as HTMLElement).blur());
    rerender(<SplitView list={<button>Item</button>} placeholder="Pick one" />);
    expect(document.activeElement).toBe(item);
    expect(document.querySelector(".ui-split")!.hasAttribute("data-alone")).toBe(false);
  });
});

describe("frames", () => {
  it("a panel hides on Escape and names its hide button after its title", () => {
    const hide = vi.fn();
    render(
      <Panel title="Notes" onHide={hide}>
        <button>Inside</button>
      </Panel>,
    );
    expect(screen.getByRole("region", { name: "Notes" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hide Notes" })).toBeTruthy();
    const inside = screen.getByRole("button", { name: "Inside" });
    act(() => inside.focus());
    fireEvent.keyDown(inside, { key: "Escape" });
    expect(hide).toHaveBeenCalled();
  });

  it.each([
    [{}, null, null],
    [{ orientation: "vertical" as const }, null, "vertical"],
    [{ orientation: "vertical" as const, decorative: true }, "true", null],
  ])("a separator %j", (props, hidden, orientation) => {
    const { container } = render(<Separator {...props} />);
    const rule = container.querySelector("hr")!;
    expect(rule.getAttribute("aria-hidden")).toBe(hidden);
    expect(rule.getAttribute("aria-orientation")).toBe(orientation);
  });

  it("a refused change offers to try again and to undo", () => {
    const retry = vi.fn();
    const undo = vi.fn();
    render(
      <>
        <RefusedMark />
        <RefusedChange headline="Not saved" reason="The list is full." onRetry={retry} onUndo={undo} />
      </>,
    );
    expect(screen.getByRole("img", { name: "Not saved" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect([retry.mock.calls.length, undo.mock.calls.length]).toEqual([1, 1]);
    expect(screen.getByRole("alert").textContent).toContain("The list is full.");
  });
});
