import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Tooltip, TOOLTIP_OPEN_MS } from "./tooltip";

describe("tooltips", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const bubbles = () => Array.from(document.querySelectorAll(".ui-tooltip")).map((each) => each.textContent);

  it("open 500 ms after the pointer enters, close at once, and the next opens at once within 300 ms", () => {
    render(
      <>
        <Tooltip label="First">
          <button>one</button>
        </Tooltip>
        <Tooltip label="Second">
          <button>two</button>
        </Tooltip>
      </>,
    );
    const [one, two] = screen.getAllByRole("button");
    fireEvent.pointerEnter(one.parentElement!, { pointerType: "mouse" });
    act(() => void vi.advanceTimersByTime(TOOLTIP_OPEN_MS - 1));
    expect(bubbles()).toEqual([]);
    act(() => void vi.advanceTimersByTime(1));
    expect(bubbles()).toEqual(["First"]);
    expect(one.getAttribute("aria-describedby")).toBe(document.querySelector(".ui-tooltip")?.id);
    fireEvent.pointerLeave(one.parentElement!, { pointerType: "mouse" });
    act(() => void vi.advanceTimersByTime(0));
    expect(bubbles()).toEqual([]);
    expect(one.hasAttribute("aria-describedby")).toBe(false);
    act(() => void vi.advanceTimersByTime(100));
    fireEvent.pointerEnter(two.parentElement!, { pointerType: "mouse" });
    expect(bubbles()).toEqual(["Second"]);
  });

  it("shows nothing for an empty label and never opens for touch", () => {
    render(
      <>
        <Tooltip label="">
          <button>empty</button>
        </Tooltip>
        <Tooltip label="Touch">
          <button>touch</button>
        </Tooltip>
      </>,
    );
    const [empty, touch] = screen.getAllByRole("button");
    fireEvent.pointerEnter(empty.parentElement!, { pointerType: "mouse" });
    fireEvent.pointerEnter(touch.parentElement!, { pointerType: "touch" });
    act(() => void vi.advanceTimersByTime(1_000));
    expect(bubbles()).toEqual([]);
  });
});
