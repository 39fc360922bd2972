import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWords } from "../words";
import { Button } from "./button";
import { ViewWatchContext } from "./contexts";
import { ICON_NAMES, Icon, isIconName, iconComponent, loadIconSet } from "./icon";
import { useKeyScope } from "./key-scope";
import { Dialog, Menu, ToastProvider, TOAST_MS, useToast } from "./overlays";
import { placeBubble, placePopup } from "./placement";
import { skeletonWidth } from "./skeleton";

beforeAll(() => startWords());
afterEach(cleanup);

describe("icons", () => {
  it("resolves every name of the icon set", async () => {
    await loadIconSet();
    expect(ICON_NAMES.length).toBeGreaterThan(1500);
    expect(ICON_NAMES.filter((name) => !iconComponent(name))).toEqual([]);
    expect(isIconName("circle-exclamation-point")).toBe(true);
    expect(isIconName("no-such-icon")).toBe(false);
  });

  it("draws the icon hidden from assistive technology", () => {
    const { container } = render(<Icon name="paperclip" />);
    const svg = container.querySelector("svg");
    expect(svg?.getAttribute("class")).toContain("ui-icon");
    expect(svg?.getAttribute("aria-hidden")).toBe("true");
    expect(svg?.getAttribute("stroke-width")).toBe("1.75");
  });
});

describe("placement", () => {
  const view = { width: 800, height: 600 };
  it.each([
    ["above when it fits", { top: 100, left: 100, width: 40, height: 20 }, "above", { top: 64, left: 90 }],
    ["below near the top edge", { top: 10, left: 100, width: 40, height: 20 }, "above", { top: 36, left: 90 }],
    ["kept 8 px from the left edge", { top: 100, left: 0, width: 10, height: 20 }, "below", { top: 126, left: 8 }],
    ["a top of at least 8 when it fits nowhere", { top: 20, left: 100, width: 40, height: 560 }, "above", { top: 8, left: 90 }],
    ["beside, to the right", { top: 100, left: 100, width: 40, height: 20 }, "beside", { top: 95, left: 146 }],
    ["beside, to the left at the right edge", { top: 100, left: 740, width: 40, height: 20 }, "beside", { top: 95, left: 674 }],
  ] as const)("tooltip %s", (_name, anchor, placement, expected) => {
    expect(placeBubble(anchor, { width: 60, height: 30 }, view, placement)).toEqual(expected);
  });

  it.each([
    ["below its anchor", { top: 100, left: 100, width: 80, height: 28 }, { top: 132, left: 100 }],
    ["upwards near the bottom", { top: 560, left: 100, width: 80, height: 28 }, { top: 356, left: 100 }],
    ["shifted left near the right edge", { top: 100, left: 700, width: 80, height: 28 }, { top: 132, left: 592 }],
  ])("popup %s", (_name, anchor, expected) => {
    expect(placePopup(anchor, { width: 200, height: 200 }, view)).toEqual(expected);
  });
});

describe("skeleton bars", () => {
  it.each([
    [1, undefined, 3, "16em"],
    [6, undefined, 3, "9em"],
    [0, "5em", 3, "5em"],
    [0, undefined, undefined, undefined],
  ])("in repeat %i with width %j and vary %j", (index, width, vary, expected) => {
    expect(skeletonWidth(index, width, vary)).toBe(expected);
  });
});

function Place({ children, onClose }: { children: React.ReactNode; onClose?: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = useKeyScope(ref, { close: onClose, bounds: true });
  return (
    <div ref={ref} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

describe("key scopes", () => {
  it("Enter in a single-line field presses the place's one default button, not in a textarea or on a button", () => {
    const pressed = vi.fn();
    render(
      <Place>
        <input aria-label="field" />
        <textarea aria-label="notes" />
        <Button default onClick={pressed}>
          Save
        </Button>
        <Button>Other</Button>
      </Place>,
    );
    fireEvent.keyDown(screen.getByLabelText("field"), { key: "Enter" });
    expect(pressed).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByLabelText("notes"), { key: "Enter" });
    fireEvent.keyDown(screen.getByText("Other"), { key: "Enter" });
    expect(pressed).toHaveBeenCalledTimes(1);
  });

  it("with two default buttons Enter presses neither and the misuse is reported once", async () => {
    const problem = vi.fn();
    const pressed = vi.fn();
    render(
      <ViewWatchContext.Provider value={{ problem }}>
        <Place>
          <input aria-label="field" />
          <Button default onClick={pressed}>
            One
          </Button>
          <Button submit onClick={pressed}>
            Two
          </Button>
        </Place>
      </ViewWatchContext.Provider>,
    );
    await act(async () => undefined);
    fireEvent.keyDown(screen.getByLabelText("field"), { key: "Enter" });
    expect(pressed).not.toHaveBeenCalled();
    expect(problem.mock.calls).toEqual([
      ["warn", 'Two default buttons in one place, "One" and "Two": Enter presses neither. Mark only one Button default.'],
    ]);
  });

  it("a busy button ignores clicks", () => {
    const clicked = vi.fn();
    render(
      <Button busy onClick={clicked}>
        Send
      </Button>,
    );
    fireEvent.click(screen.getByRole("button"));
    expect(clicked).not.toHaveBeenCalled();
    expect(screen.getByRole("button").getAttribute("aria-busy")).toBe("true");
  });
});

function DialogWithMenu() {
  const [open, setOpen] = useState(true);
  return (
    <Dialog open={open} onClose={() => setOpen(false)} title="Pick">
      <Menu label="Choices" items={[{ id: "a", label: "Alpha" }, { id: "b", label: "Beta" }]} />
    </Dialog>
  );
}

describe("overlays", () => {
  it("Escape closes a menu opened from a dialog first, then the dialog", async () => {
    render(<DialogWithMenu />);
    // jsdom treats popover elements as hidden, so the queries include hidden ones.
    const trigger = screen.getByRole("button", { name: "Choices", hidden: true });
    fireEvent.click(trigger);
    const menu = await screen.findByRole("menu", { hidden: true });
    fireEvent.keyDown(menu.querySelector("button")!, { key: "Escape" });
    expect(screen.queryByRole("menu", { hidden: true })).toBeNull();
    expect(document.querySelector("dialog[open]")).not.toBeNull();
    fireEvent.keyDown(trigger, { key: "Escape" });
    await act(async () => undefined);
    expect(document.querySelector("dialog[open]")).toBeNull();
  });

  describe("toasts", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    let show: ReturnType<typeof useToast> = () => undefined;
    function Catch() {
      show = useToast();
      return null;
    }
    const titles = () => Array.from(document.querySelectorAll(".ui-toast:not([data-leaving]) .ui-toast-title")).map((each) => each.textContent);

    it("a newer toast with the same key replaces the shown one at the end", () => {
      render(
        <ToastProvider>
          <Catch />
        </ToastProvider>,
      );
      act(() => {
        show({ title: "one", key: "k" });
        show({ title: "two" });
        show({ title: "three", key: "k" });
      });
      expect(titles()).toEqual(["two", "three"]);
    });

    it("stays while hovered and leaves 4 s after the pointer leaves", () => {
      render(
        <ToastProvider>
          <Catch />
        </ToastProvider>,
      );
      act(() => show({ title: "hello" }));
      act(() => void vi.advanceTimersByTime(3_900));
      fireEvent.pointerEnter(document.querySelector(".ui-toast-region")!);
      act(() => void vi.advanceTimersByTime(10_000));
      expect(titles()).toEqual(["hello"]);
      fireEvent.pointerLeave(document.querySelector(".ui-toast-region")!);
      act(() => void vi.advanceTimersByTime(TOAST_MS - 1));
      expect(titles()).toEqual(["hello"]);
      act(() => void vi.advanceTimersByTime(1));
      expect(titles()).toEqual([]);
    });

    it("useToast outside a provider fails at once", () => {
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      expect(() => render(<Catch />)).toThrow("useToast must be inside a ToastProvider");
    });
  });
});
