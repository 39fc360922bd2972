import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ResizeHandle } from "../resize-handle";
import { useDrag, type DragHandlers } from "./use-drag";

afterEach(cleanup);

function Handle(handlers: DragHandlers & { clicked: () => void }) {
  const drag = useDrag(handlers);
  return (
    <button type="button" onPointerDown={drag.onPointerDown} onClick={handlers.clicked}>
      handle
    </button>
  );
}

const press = (target: Element, x = 10, y = 10) => fireEvent.pointerDown(target, { button: 0, pointerId: 1, clientX: x, clientY: y });
const moveTo = (x: number, y: number) => fireEvent.pointerMove(document, { pointerId: 1, clientX: x, clientY: y });

function setUp() {
  const handlers = { onStart: vi.fn(), onMove: vi.fn(), onDrop: vi.fn(), onCancel: vi.fn(), onEnd: vi.fn(), clicked: vi.fn() };
  render(<Handle {...handlers} />);
  return { handlers, handle: screen.getByRole("button") };
}

describe("useDrag", () => {
  it("is a click, not a drag, under 4 px of travel", () => {
    const { handlers, handle } = setUp();
    press(handle);
    moveTo(12, 12);
    fireEvent.pointerUp(document, { pointerId: 1, clientX: 12, clientY: 12 });
    fireEvent.click(handle);
    expect(handlers.onStart).not.toHaveBeenCalled();
    expect(handlers.onEnd).toHaveBeenCalledWith(false);
    expect(handlers.clicked).toHaveBeenCalledTimes(1);
  });

  it("drops on release after 4 px and swallows the click that follows", () => {
    const { handlers, handle } = setUp();
    press(handle);
    moveTo(10, 14);
    moveTo(10, 40);
    fireEvent.pointerUp(document, { pointerId: 1, clientX: 10, clientY: 40 });
    fireEvent.click(handle);
    expect(handlers.onStart).toHaveBeenCalledTimes(1);
    expect(handlers.onMove).toHaveBeenCalledTimes(2);
    expect(handlers.onDrop).toHaveBeenCalledWith(expect.objectContaining({ x: 10, y: 40, startX: 10, startY: 10 }));
    expect(handlers.clicked).not.toHaveBeenCalled();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["pointercancel", () => fireEvent.pointerCancel(document, { pointerId: 1 })],
    ["lost pointer capture", () => fireEvent(screen.getByRole("button"), new Event("lostpointercapture"))],
    ["a blurred window", () => fireEvent.blur(window)],
  ])("ends without a move on %s, and nothing more moves it or clicks when let go", async (_name, end) => {
    const { handlers, handle } = setUp();
    press(handle);
    moveTo(40, 40);
    end();
    // The person lets go a while later.
    await new Promise((done) => setTimeout(done, 20));
    moveTo(80, 80);
    fireEvent.pointerUp(document, { pointerId: 1, clientX: 80, clientY: 80 });
    fireEvent.click(handle);
    expect(handlers.clicked).not.toHaveBeenCalled();
    // The next press is a plain click again.
    press(handle);
    fireEvent.pointerUp(document, { pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.click(handle);
    expect(handlers.clicked).toHaveBeenCalledTimes(1);
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);
    expect(handlers.onDrop).not.toHaveBeenCalled();
    expect(handlers.onMove).toHaveBeenCalledTimes(1);
    expect(handlers.onEnd).toHaveBeenCalledWith(true);
  });

  it("ignores presses with other buttons", () => {
    const { handlers, handle } = setUp();
    fireEvent.pointerDown(handle, { button: 2, pointerId: 1, clientX: 0, clientY: 0 });
    moveTo(50, 50);
    expect(handlers.onStart).not.toHaveBeenCalled();
  });
});

describe("ResizeHandle on the shared drag", () => {
  it.each([
    ["a release keeps the new width", () => fireEvent.pointerUp(document, { pointerId: 1, clientX: 140, clientY: 10 }), 280, [280]],
    ["Escape puts the width back", () => fireEvent.keyDown(document, { key: "Escape" }), 240, []],
  ])("%s", (_name, end, last, done) => {
    const changed = vi.fn();
    const finished = vi.fn();
    render(<ResizeHandle label="Width" edge="right" width={240} min={160} max={480} onResize={changed} onResized={finished} />);
    const handle = screen.getByRole("separator");
    fireEvent.pointerDown(handle, { button: 0, pointerId: 1, clientX: 100, clientY: 10 });
    fireEvent.pointerMove(document, { pointerId: 1, clientX: 140, clientY: 10 });
    end();
    expect(changed).toHaveBeenLastCalledWith(last);
    expect(finished.mock.calls.map((call) => call[0])).toEqual(done);
  });
});
