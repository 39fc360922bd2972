import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { CopyButton } from "../copy-button";
import { Glass } from "../glass";
import { ViewCovered } from "../overlays";
import { ResizeHandle } from "../resize-handle";
import { TovraMark } from "../tovra-mark";
import { SegmentedControl, Tabs } from "./choices";
import { ThemePicker, type ThemeOption } from "./theme";
import { transitionView } from "./transition-view";

beforeAll(() => startWords());
afterEach(cleanup);

const OPTIONS = [
  { id: "a", label: "Alpha" },
  { id: "b", label: "Beta" },
  { id: "c", label: "Gamma", trailing: "3" },
];

// Tabs or a segmented control over OPTIONS that keeps what it is told is chosen.
function Chosen({ kind, start, onChange }: { kind: "tabs" | "segments"; start: string; onChange?: (id: string) => void }) {
  const [value, setValue] = useState(start);
  const choose = (id: string) => {
    setValue(id);
    onChange?.(id);
  };
  return kind === "tabs" ? (
    <Tabs label="Sections" options={OPTIONS} value={value} onChange={choose}>
      Panel {value}
    </Tabs>
  ) : (
    <SegmentedControl label="View" options={OPTIONS} value={value} onChange={choose} />
  );
}

describe("choices", () => {
  const keys = [
    ["c", "ArrowRight", "a"],
    ["a", "ArrowLeft", "c"],
    ["a", "ArrowDown", "b"],
    ["c", "ArrowUp", "b"],
    ["b", "End", "c"],
    ["c", "Home", "a"],
  ];

  const cases = (["tabs", "segments"] as const).flatMap((kind) => keys.map(([start, key, chosen]) => [kind, start, key, chosen] as const));
  it.each(cases)("%s: from %s, %s chooses %s and focuses it", (kind, start, key, chosen) => {
    const changed = vi.fn();
    render(<Chosen kind={kind} start={start} onChange={changed} />);
    const role = kind === "tabs" ? "tab" : "radio";
    const chosenOne = () => screen.getByRole(role, kind === "tabs" ? { selected: true } : { checked: true });
    const option = chosenOne();
    option.focus();
    fireEvent.keyDown(option, { key });
    expect(changed).toHaveBeenCalledExactlyOnceWith(chosen);
    expect(document.activeElement).toBe(chosenOne());
    expect(screen.getAllByRole(role).map((one) => one.tabIndex)).toEqual(OPTIONS.map((one) => (one.id === chosen ? 0 : -1)));
    if (kind === "tabs") expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe(document.activeElement!.id);
  });

  it("leaves keys with a modifier alone", () => {
    const changed = vi.fn();
    render(<Chosen kind="tabs" start="a" onChange={changed} />);
    fireEvent.keyDown(screen.getByRole("tab", { selected: true }), { key: "ArrowRight", ctrlKey: true });
    expect(changed).not.toHaveBeenCalled();
  });

  it("a segmented control whose value is no option has no marker and lets the first option take the focus", () => {
    render(<SegmentedControl label="View" options={OPTIONS} value="zzz" />);
    const group = screen.getByRole("radiogroup", { name: "View" });
    expect(group.hasAttribute("data-ui-marked")).toBe(false);
    expect(screen.getAllByRole("radio").map((radio) => radio.tabIndex)).toEqual([0, -1, -1]);
  });

  it("watches its options with one observer while they stay the same, a new one for new options, none once gone", () => {
    const made: Array<{ watched: Element[]; live: boolean }> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        entry = { watched: [] as Element[], live: true };
        constructor() {
          made.push(this.entry);
        }
        observe(element: Element) {
          this.entry.watched.push(element);
        }
        unobserve() {}
        disconnect() {
          this.entry.live = false;
        }
      },
    );
    try {
      const { rerender, unmount } = render(<SegmentedControl label="View" options={OPTIONS} value="a" />);
      for (const value of ["b", "c", "a", "b"]) rerender(<SegmentedControl label="View" options={[...OPTIONS]} value={value} />);
      expect(made.filter((entry) => entry.live)).toHaveLength(1);
      expect(made).toHaveLength(1);
      expect(made[0].watched).toHaveLength(1 + OPTIONS.length);
      rerender(<SegmentedControl label="View" options={OPTIONS.slice(0, 2)} value="b" />);
      expect(made.map((entry) => [entry.live, entry.watched.length])).toEqual([
        [false, 4],
        [true, 3],
      ]);
      unmount();
      expect(made.some((entry) => entry.live)).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("places the marker over the chosen option", () => {
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const at = this.hasAttribute("data-ui-option") ? [...this.parentElement!.querySelectorAll("[data-ui-option]")].indexOf(this) : -1;
      return (at < 0 ? { left: 10, top: 5, width: 300, height: 30 } : { left: 10 + at * 100, top: 7, width: 90, height: 26 }) as DOMRect;
    });
    render(<SegmentedControl label="View" options={OPTIONS} value="b" />);
    const group = screen.getByRole("radiogroup");
    expect(group.hasAttribute("data-ui-marked")).toBe(true);
    expect(["x", "y", "width", "height"].map((name) => group.style.getPropertyValue(`--ui-marker-${name}`))).toEqual(["100px", "2px", "90px", "26px"]);
  });
});

describe("ResizeHandle", () => {
  it.each([
    ["End", 480],
    ["Home", 200],
    ["ArrowRight", 316],
    ["ArrowLeft", 284],
  ])("%s reports %i at once and when done", (key, width) => {
    const resize = vi.fn();
    const resized = vi.fn();
    render(<ResizeHandle label="Width" edge="right" width={300} min={200} max={480} onResize={resize} onResized={resized} />);
    fireEvent.keyDown(screen.getByRole("separator"), { key });
    expect(resize).toHaveBeenCalledExactlyOnceWith(width);
    expect(resized).toHaveBeenCalledExactlyOnceWith(width);
  });

  it("turns the arrows round on a left edge", () => {
    const resize = vi.fn();
    render(<ResizeHandle label="Width" edge="left" width={300} min={200} max={480} onResize={resize} />);
    fireEvent.keyDown(screen.getByRole("separator"), { key: "ArrowLeft" });
    expect(resize).toHaveBeenCalledWith(316);
  });

  it("dragged far past its max stops there and reports it once", () => {
    const resize = vi.fn();
    const resized = vi.fn();
    render(<ResizeHandle label="Width" edge="right" width={300} min={200} max={480} onResize={resize} onResized={resized} />);
    const handle = screen.getByRole("separator");
    fireEvent.pointerDown(handle, { button: 0, pointerId: 1, clientX: 100, clientY: 10 });
    for (const x of [200, 400, 600, 800]) fireEvent.pointerMove(document, { pointerId: 1, clientX: x, clientY: 10 });
    expect(handle.hasAttribute("data-dragging")).toBe(true);
    fireEvent.pointerUp(document, { pointerId: 1, clientX: 800, clientY: 10 });
    expect(resize.mock.calls.map((call) => call[0])).toEqual([400, 480]);
    expect(resized).toHaveBeenCalledExactlyOnceWith(480);
    expect(handle.hasAttribute("data-dragging")).toBe(false);
  });
});

const THEMES: ThemeOption[] = [
  { id: "paper", label: "Paper", looks: [{ appearance: "light" }] },
  { id: "night", label: "Night", looks: [{ appearance: "dark", colors: { accent: "#ff0000" } }] },
  { id: "pair", label: "Pair", looks: [{ appearance: "light" }, { appearance: "dark" }] },
];

describe("ThemePicker", () => {
  const option = (id: string) => document.querySelector<HTMLElement>(`[data-theme-option="${id}"]`)!;

  it("previews what is hovered, nothing for the current theme, and only changes", () => {
    const preview = vi.fn();
    render(<ThemePicker label="Theme" options={THEMES} value="paper" onPreview={preview} />);
    fireEvent.pointerEnter(option("night"));
    fireEvent.pointerEnter(option("night"));
    fireEvent.pointerEnter(option("paper"));
    fireEvent.pointerEnter(option("pair"));
    expect(preview.mock.calls).toEqual([["night"], [undefined], ["pair"]]);
  });

  it("ends the preview on Escape and on unmount", () => {
    const preview = vi.fn();
    const { unmount } = render(<ThemePicker label="Theme" options={THEMES} value="paper" onPreview={preview} />);
    act(() => option("night").focus());
    fireEvent.keyDown(option("night"), { key: "Escape" });
    expect(preview.mock.calls).toEqual([["night"], [undefined]]);
    fireEvent.pointerEnter(option("pair"));
    unmount();
    expect(preview.mock.calls.at(-1)).toEqual([undefined]);
  });

  it("chooses with a click or Enter, only a theme that is not already chosen, not while disabled", () => {
    const change = vi.fn();
    const { rerender } = render(<ThemePicker label="Theme" options={THEMES} value="paper" onChange={change} />);
    fireEvent.click(option("paper"));
    fireEvent.click(option("night"));
    fireEvent.keyDown(option("pair"), { key: "Enter" });
    expect(change.mock.calls).toEqual([["night"], ["pair"]]);
    rerender(<ThemePicker label="Theme" options={THEMES} value="paper" onChange={change} disabled />);
    fireEvent.click(option("night"));
    expect(change).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("listbox").getAttribute("aria-disabled")).toBe("true");
  });

  it("draws each look in its own colours over the defaults, split for a pair", () => {
    render(<ThemePicker label="Theme" options={THEMES} value="paper" />);
    const look = option("night").querySelector<HTMLElement>(".ui-theme-look")!;
    expect(look.dataset.theme).toBe("dark");
    expect(look.style.getPropertyValue("--color-accent")).toBe("#ff0000");
    expect(look.style.getPropertyValue("--color-background")).toBe("#0f1012");
    expect(option("pair").querySelector(".ui-theme-preview-split")?.children).toHaveLength(2);
    expect(screen.getByRole("option", { selected: true }).querySelector(".ui-theme-option-check")).not.toBeNull();
  });

  it("moves the focus with the arrows without wrapping", () => {
    render(<ThemePicker label="Theme" options={THEMES} value="paper" />);
    act(() => option("paper").focus());
    fireEvent.keyDown(option("paper"), { key: "ArrowLeft" });
    expect(document.activeElement).toBe(option("paper"));
    fireEvent.keyDown(option("paper"), { key: "End" });
    expect(document.activeElement).toBe(option("pair"));
    fireEvent.keyDown(option("pair"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(option("pair"));
  });
});

describe("transitionView", () => {
  afterEach(() => {
    delete (document as { startViewTransition?: unknown }).startViewTransition;
  });

  it("updates at once where there are no view transitions, and restarts the entering mark", () => {
    const changing = document.createElement("div");
    const update = vi.fn();
    transitionView(update, { from: document.body, changing });
    expect(update).toHaveBeenCalledOnce();
    expect(changing.hasAttribute("data-ui-view-changing")).toBe(true);
    fireEvent.animationEnd(changing);
    expect(changing.hasAttribute("data-ui-view-changing")).toBe(false);
  });

  it("carries the element across and leaves the marks to a later transition", async () => {
    const finishes: (() => void)[] = [];
    (document as { startViewTransition?: unknown }).startViewTransition = (update: () => void) => {
      update();
      return { finished: new Promise<void>((done) => finishes.push(done)) };
    };
    const [from, to, later] = ["from", "to", "later"].map((id) => {
      const element = document.createElement("div");
      element.id = id;
      document.body.append(element);
      return element;
    });
    transitionView(() => undefined, { from, to: () => to });
    expect(from.hasAttribute("data-ui-carried")).toBe(false);
    expect(to.hasAttribute("data-ui-carried")).toBe(true);
    transitionView(() => undefined, { from: to, to: () => later });
    finishes[0]();
    await act(async () => undefined);
    expect(later.hasAttribute("data-ui-carried")).toBe(true);
    finishes[1]();
    await act(async () => undefined);
    expect(document.querySelectorAll("[data-ui-carried]")).toHaveLength(0);
    for (const element of [from, to, later]) element.remove();
  });
});

describe("brought pieces", () => {
  it("the mark is a rounded square on a 24 view box, named only with a label", () => {
    const { container, rerender } = render(<TovraMark />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("viewBox"), svg.getAttribute("width"), svg.getAttribute("aria-hidden")]).toEqual(["0 0 24 24", "24", "true"]);
    expect(container.querySelector(".ui-mark-square")!.getAttribute("rx")).toBe("4");
    rerender(<TovraMark label="Tovra" moving />);
    expect(screen.getByRole("img", { name: "Tovra" }).classList).toContain("ui-mark-moving");
    expect(container.querySelector("title")!.textContent).toBe("Tovra");
  });

  it("glass says when a dialog covers it and when it fills", () => {
    const { container } = render(
      <ViewCovered value={true}>
        <Glass fills>Inside</Glass>
      </ViewCovered>,
    );
    const glass = container.querySelector(".ui-glass")!;
    expect(glass.hasAttribute("data-covered")).toBe(true);
    expect(glass.hasAttribute("data-fills")).toBe(true);
    expect(glass.querySelector(".ui-glass-content")!.textContent).toBe("Inside");
  });

  it("the copy button says Copied only while the text is the one copied, for two seconds", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { rerender } = render(<CopyButton text="one" label="Copy" />);
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(screen.getByRole("button").textContent).toBe("Copied");
    rerender(<CopyButton text="two" label="Copy" />);
    expect(screen.getByRole("button").textContent).toBe("Copy");
    rerender(<CopyButton text="one" label="Copy" />);
    expect(screen.getByRole("button").textContent).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(screen.getByRole("button").textContent).toBe("Copy");
    vi.useRealTimers();
  });
});
