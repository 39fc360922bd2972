import { cleanup, fireEvent, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useKeyScope } from "../kit/key-scope";
import type { BlockNode, FloatingBlock, GroupNode } from "../layout-format/format";
import { FloatingView, NodeView, type RenderParts } from "./renderer";

afterEach(cleanup);

const parts = (extra: Partial<RenderParts> = {}): RenderParts => ({
  hidden: (_id, declared) => declared === true,
  block: (block) => <button type="button" data-testid={`in-${block.id}`}>{block.id}</button>,
  background: () => null,
  ...extra,
});

const sizing = { folded: false, least: 160, greatest: 480, label: "Width of side", onChange: () => undefined, onDone: () => undefined };

describe("the layout renderer", () => {
  it("draws rows as splits and keeps Enter that nothing took inside a block", () => {
    const row: GroupNode = { id: "root", type: "row", children: [{ id: "a", type: "block", content: { target: true } }] };
    const pressed = vi.fn();
    function Outer() {
      const ref = useRef<HTMLDivElement>(null);
      const onKeyDown = useKeyScope(ref);
      return (
        <div ref={ref} onKeyDown={onKeyDown}>
          <button type="button" data-ui-default="" onClick={pressed}>
            Outer default
          </button>
          <NodeView node={row} parts={parts()} />
        </div>
      );
    }
    const { container } = render(<Outer />);
    expect(container.querySelector("[data-node=root]")?.className).toBe("shell-split shell-row");
    fireEvent.keyDown(container.querySelector("[data-block=a]")!, { key: "Enter" });
    expect(pressed).not.toHaveBeenCalled();
    fireEvent.keyDown(container.querySelector("[data-ui-key-scope]")!, { key: "Enter" });
    expect(pressed).toHaveBeenCalledTimes(1);
  });

  it("gives a resizable block its handle even without a stored width", () => {
    const row: GroupNode = { id: "root", type: "row", children: [{ id: "side", type: "block", resizable: true, content: { module: "notes", view: "list" } } as BlockNode] };
    const { container } = render(<NodeView node={row} parts={parts({ inRow: () => ({ ...sizing, width: undefined }) })} />);
    const handle = container.querySelector(".shell-block-handle");
    expect(handle?.getAttribute("aria-label")).toBe("Width of side");
    expect(handle?.hasAttribute("aria-valuenow")).toBe(false);
    expect((container.querySelector("[data-block=side]") as HTMLElement).style.flex).toBe("0 1 auto");
  });

  // A contained scroller takes none of its size from its content: one whose block is sized by what it holds would collapse.
  it.each([
    ["a block that shares the row", { id: "main", type: "block", content: { target: true } }, undefined, true],
    ["a block of fixed size", { id: "main", type: "block", size: { px: 300 }, content: { target: true } }, undefined, true],
    ["a resizable block at its stored width", { id: "side", type: "block", resizable: true, content: { module: "notes", view: "list" } }, { ...sizing, width: 240 }, true],
    ["a resizable block without a stored width", { id: "side", type: "block", resizable: true, content: { module: "notes", view: "list" } }, { ...sizing, width: undefined }, false],
    ["a folded block", { id: "side", type: "block", resizable: true, content: { module: "notes", view: "list" } }, { ...sizing, folded: true, width: 240 }, false],
  ] as const)("contains the scroller of %s only when the layout sets its size", (_name, block, inRow, contained) => {
    const row: GroupNode = { id: "root", type: "row", children: [{ ...block } as BlockNode] };
    const { container } = render(<NodeView node={row} parts={parts({ inRow: () => inRow ?? null })} />);
    expect(container.querySelector(".shell-block-scroll")!.hasAttribute("data-sized")).toBe(contained);
  });

  it("hides a panel on Escape, and leaves other floating blocks to their content", () => {
    const hide = vi.fn();
    const panel: FloatingBlock = { id: "help", panel: "right", content: { module: "help", view: "main" } };
    const placed: FloatingBlock = { id: "clock", at: { top: 8 }, content: { module: "clock", view: "face" } };
    const { getByTestId } = render(
      <>
        <FloatingView block={panel} parts={parts({ hide })} panel={null} />
        <FloatingView block={placed} parts={parts({ hide })} panel={null} />
      </>,
    );
    fireEvent.keyDown(getByTestId("in-clock"), { key: "Escape" });
    expect(hide).not.toHaveBeenCalled();
    fireEvent.keyDown(getByTestId("in-help"), { key: "Escape" });
    expect(hide).toHaveBeenCalledWith("help");
  });
});
