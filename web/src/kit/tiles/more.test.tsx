import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setLanguage, startWords } from "../../words";
import { APP_WORDS } from "../../words/tables";
import { DisclosureList, DisclosureRow, Heatmap, Hero, KeyList, Steps } from ".";
import { heatmapWeeks, heatStep } from "./more";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  setLanguage("en", APP_WORDS);
});

describe("Heatmap", () => {
  it("fits its weeks to its width", () => {
    expect(heatmapWeeks(53, 200)).toBe(12);
    expect(heatmapWeeks(4, 2000)).toBe(4);
    expect(heatmapWeeks(53, 10)).toBe(1);
    expect(heatmapWeeks(1e9, 1e9)).toBe(520);
  });

  it.each([
    [0, 10, 0],
    [-5, 10, 0],
    [5, -10, 0],
    [1, 100, 1],
    [26, 100, 2],
    [100, 100, 4],
    [3, 0, 0],
  ])("steps %s of a highest %s as %s", (value, highest, step) => {
    expect(heatStep(value, highest)).toBe(step);
  });

  it("adds up a day's entries, ignores negatives for the steps and names each day", () => {
    render(
      <Heatmap
        label="Runs"
        weeks={2}
        end="2025-06-15"
        days={[
          { date: "2025-06-10", value: 2 },
          { date: "2025-06-10", value: 2 },
          { date: "2025-06-11", value: -8 },
          { date: "2025-06-12", value: 1 },
        ]}
      />,
    );
    expect(document.querySelectorAll("[role=img]")).toHaveLength(14);
    expect(screen.getByRole("img", { name: "Tue, Jun 10: 4" }).getAttribute("data-step")).toBe("4");
    expect(screen.getByRole("img", { name: "Wed, Jun 11: -8" }).getAttribute("data-step")).toBe("0");
    expect(screen.getByRole("img", { name: "Thu, Jun 12: 1" }).getAttribute("data-step")).toBe("1");
    expect(screen.getByRole("img", { name: "Mon, Jun 2: nothing" })).toBeTruthy();
  });
});

describe("Steps", () => {
  it("moves one step at a time by its buttons and keys and finishes on the last", () => {
    const onAt = vi.fn();
    const onTick = vi.fn();
    const steps = [{ id: "a", text: "Open the lid" }, { id: "b", text: "Pour" }];
    const { rerender } = render(
      <>
        <input aria-label="elsewhere" autoFocus />
        <Steps label="How" steps={steps} at={0} onAt={onAt} onTick={onTick} />
      </>,
    );
    const section = screen.getByRole("region", { name: "Step 1 of 2" });
    // Drawn first: the focus stays where the person is typing.
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "elsewhere" }));
    fireEvent.keyDown(section, { key: "ArrowRight" });
    fireEvent.keyDown(section, { key: "ArrowLeft" });
    expect(onAt.mock.calls).toEqual([[1]]);
    rerender(
      <>
        <input aria-label="elsewhere" />
        <Steps label="How" steps={steps} at={1} onAt={onAt} onTick={onTick} />
      </>,
    );
    // Moved to the next step: its section takes the focus.
    expect(document.activeElement).toBe(screen.getByRole("region", { name: "Step 2 of 2" }));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(onTick).toHaveBeenCalledWith("b", true);
    expect(onAt).toHaveBeenLastCalledWith(null);
    rerender(
      <>
        <input aria-label="elsewhere" />
        <Steps label="How" steps={steps} at={5} onAt={onAt} />
      </>,
    );
    expect(document.querySelector(".ui-steps-one")).toBeNull();
  });

  it("lists all steps with numbered ticks", () => {
    render(<Steps label="How" steps={[{ id: "a", text: "One" }, { id: "b", text: "Two" }]} done={new Set(["b"])} />);
    expect(screen.getByRole("img", { name: "Step 2, done" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Step 1, not done" })).toBeTruthy();
  });
});

describe("Hero", () => {
  it("shows a picture given as an address or as the picture pair", () => {
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:test/hero");
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const { rerender } = render(<Hero label="Trip" picture="https://example.com/a.png" alt="Lake" />);
    expect(screen.getByRole("img", { name: "Lake" }).getAttribute("src")).toBe("https://example.com/a.png");
    rerender(<Hero label="Trip" picture={{ base64: btoa("png"), media_type: "image/png" }} alt="Lake" />);
    expect(screen.getByRole("img", { name: "Lake" }).getAttribute("src")).toBe("blob:test/hero");
    expect(screen.getByRole("region", { name: "Trip" }).hasAttribute("data-picture")).toBe(true);
    rerender(<Hero label="Trip" picture={{ base64: 5 } as never} alt="Lake" />);
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByRole("region", { name: "Trip" }).hasAttribute("data-picture")).toBe(false);
    vi.restoreAllMocks();
  });
});

describe("KeyList and disclosures", () => {
  it("shows a text that is no key unchanged", () => {
    render(<KeyList keys={[{ keys: ["shift+k", "not a key at all"], description: "Do it" }]} />);
    expect([...document.querySelectorAll(".ui-kbd")].map((kbd) => kbd.textContent)).toEqual(["Shift+K", "not a key at all"]);
  });

  it("unfolds and folds only when the state must change", () => {
    const onToggle = vi.fn();
    render(
      <DisclosureList label="Details" openId="a" onToggle={onToggle}>
        <DisclosureRow id="a" title="First">
          Inside
        </DisclosureRow>
        <DisclosureRow id="b" title="Second" />
      </DisclosureList>,
    );
    const [first, second] = screen.getAllByRole("button");
    expect(first.getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(first, { key: "ArrowRight" });
    fireEvent.keyDown(second, { key: "ArrowLeft" });
    expect(onToggle).not.toHaveBeenCalled();
    fireEvent.keyDown(first, { key: "ArrowLeft" });
    fireEvent.click(second);
    expect(onToggle.mock.calls).toEqual([["a"], ["b"]]);
    expect(screen.getByText("Inside")).toBeTruthy();
  });
});
