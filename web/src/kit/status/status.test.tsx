import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setLanguage, startWords } from "../../words";
import { APP_WORDS } from "../../words/tables";
import { Alert, Breadcrumb, COLOR_NAMES, DEFAULT_COLORS, Motif, Stack, Text, THEME_TOKENS } from "../text";
import { AmountTrack, Avatar, AvatarStack, Breakdown, Change, Count, ProgressBar, initialsOf } from ".";
import { markCrowded } from "./status";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  setLanguage("en", APP_WORDS);
});

describe("Count", () => {
  it.each([
    [100, "99+"],
    [99, "99"],
    [1, "1"],
    [0, null],
    [-4, null],
    [Number.NaN, null],
  ])("of %s shows %s", (count, shown) => {
    const { container } = render(<Count count={count} label="Unread" />);
    expect(container.querySelector(".ui-count")?.textContent ?? null).toBe(shown);
  });
});

describe("Change", () => {
  const tone = () => document.querySelector(".ui-change")!.getAttribute("data-tone");
  it.each([
    ["en", -5, "down", "success"],
    ["sv", -5, "down", "success"],
    ["sv", -5, "up", "danger"],
    ["sv", 5, "up", "success"],
    ["en", 0, "down", "neutral"],
    ["en", 0, "up", "neutral"],
    ["en", 12, "neither", "neutral"],
  ] as const)("in %s, %s with goodWhen %s is %s", (language, value, goodWhen, expected) => {
    setLanguage(language, APP_WORDS);
    render(<Change value={value} goodWhen={goodWhen} />);
    expect(tone()).toBe(expected);
  });

  it("reads the Swedish minus sign, which is no hyphen", () => {
    setLanguage("sv", APP_WORDS);
    render(<Change value={-0.05} unit="percent" goodWhen="down" arrow />);
    const change = document.querySelector(".ui-change")!;
    expect(change.textContent).toContain("\u2212");
    expect(change.textContent).not.toContain("-");
    expect(tone()).toBe("success");
    expect(change.querySelector("svg")).not.toBeNull();
  });

  it("is flat when the rounding leaves no sign, and copes with a currency the platform does not know", () => {
    const { rerender } = render(<Change value={0.004} unit="percent" />);
    expect(tone()).toBe("neutral");
    rerender(<Change value={-12} unit={{ currency: "not a code" }} />);
    expect(tone()).toBe("danger");
    rerender(<Change value={-1250} unit={{ currency: "EUR", digits: 0 }} goodWhen="down" />);
    expect(document.querySelector(".ui-change")!.textContent).toBe("-€1,250");
    expect(tone()).toBe("success");
  });
});

describe("ProgressBar", () => {
  it.each([
    [{ value: 3, max: 0 }, "0%", "0", "0"],
    [{ value: 0.5 }, "50%", "0.5", "0.5"],
    [{ value: 2, max: 1 }, "200%", "1", "1"],
    [{ value: -1, max: 4 }, "-25%", "0", "0"],
    [{ value: 1, max: 3, valueText: "1 of 3" }, "1 of 3", "1", "0.3333333333333333"],
  ])("%j reads %s", (props, text, now, fill) => {
    render(<ProgressBar label="Saved" {...props} />);
    const meter = screen.getByRole("progressbar", { name: "Saved" });
    expect(meter.getAttribute("aria-valuetext")).toBe(text);
    expect(meter.getAttribute("aria-valuenow")).toBe(now);
    expect(meter.style.getPropertyValue("--ui-progress")).toBe(fill);
  });

  it("marks milestones that crowd each other, always showing the last", () => {
    const list = document.createElement("ol");
    const lefts = [0, 5, 40, 90, 95];
    for (const left of lefts) {
      const item = document.createElement("li");
      item.getBoundingClientRect = () => ({ left, right: left + 10, width: 10 }) as DOMRect;
      list.append(item);
    }
    markCrowded(list);
    // 5 runs into 0; 40 is clear of 0 and of 95; 90 runs into the last.
    expect([...list.children].map((item) => item.hasAttribute("data-crowded"))).toEqual([false, true, false, true, false]);
  });

  it("settles after marking: its own marks do not set the watcher off again", async () => {
    const boxes = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const at = this.parentElement ? [...this.parentElement.children].indexOf(this) : 0;
      return { left: at * 4, right: at * 4 + 10, width: this.tagName === "OL" ? 200 : 10 } as DOMRect;
    });
    render(<ProgressBar label="Trip" value={2} max={10} milestones={[{ value: 1, label: "A" }, { value: 2, label: "B" }, { value: 10, label: "C" }]} />);
    await act(async () => new Promise((done) => setTimeout(done, 20)));
    const calls = boxes.mock.calls.length;
    await act(async () => new Promise((done) => setTimeout(done, 20)));
    expect(boxes.mock.calls.length).toBe(calls);
    expect(document.querySelectorAll("[data-crowded]").length).toBeGreaterThan(0);
    expect(document.querySelectorAll("[data-reached]")).toHaveLength(2);
    boxes.mockRestore();
  });
});

describe("AmountTrack", () => {
  it("fills a budget that is overspent, in danger, reading the amount against the goal", () => {
    render(<AmountTrack amount={1200} goal={1000} counting="budget" />);
    const meter = screen.getByRole("progressbar", { name: "Budget" });
    expect(meter.getAttribute("aria-valuenow")).toBe("1000");
    expect(meter.style.getPropertyValue("--ui-progress")).toBe("1");
    expect(meter.getAttribute("aria-valuetext")).toBe("1,200 of 1,000");
    expect(document.querySelector(".ui-progress")!.getAttribute("data-tone")).toBe("danger");
  });

  it("says how far it has come without a goal", () => {
    render(<AmountTrack amount={300} goal={0} counting="goal" unit="km" />);
    expect(document.querySelector("p.ui-amount-track")!.textContent).toBe("300 km so far");
  });
});

describe("Breakdown", () => {
  it("shows small shares with one decimal and negatives as nothing", () => {
    render(
      <Breakdown
        label="Spending"
        parts={[
          { id: "a", label: "Rent", value: 99 },
          { id: "b", label: "Fees", value: 1 },
          { id: "c", label: "Refund", value: -20 },
        ]}
      />,
    );
    expect([...document.querySelectorAll(".ui-breakdown-share")].map((share) => share.textContent)).toEqual(["99%", "1.0%", "0%"]);
    expect(screen.getByRole("list", { name: "Spending" })).toBeTruthy();
  });
});

describe("Breadcrumb", () => {
  const places = (n: number) => Array.from({ length: n }, (_, at) => ({ id: `p${at}`, label: `Place ${at}` }));

  it("shows four places as they are, the last as the current page", () => {
    const open = vi.fn();
    render(<Breadcrumb items={places(4)} onOpen={open} />);
    expect(screen.getByRole("navigation", { name: "Where you are" }).querySelectorAll("li")).toHaveLength(4);
    expect(document.querySelector("[aria-current='page']")!.textContent).toBe("Place 3");
    fireEvent.click(screen.getByRole("button", { name: "Place 1" }));
    expect(open).toHaveBeenCalledWith("p1");
  });

  it("folds the middle of five into a menu", async () => {
    const open = vi.fn();
    render(<Breadcrumb items={places(5)} onOpen={open} />);
    const shown = [...document.querySelectorAll(".ui-breadcrumb-place")].map((place) => place.textContent);
    expect(shown).toEqual(["Place 0", "", "Place 3", "Place 4"]);
    fireEvent.click(screen.getByRole("button", { name: "More places" }));
    // jsdom treats popover elements as hidden.
    const menu = await screen.findByRole("menu", { hidden: true });
    expect(menu.textContent).toContain("Place 1");
    expect(menu.textContent).toContain("Place 2");
    expect(menu.textContent).not.toContain("Place 3");
  });
});

describe("initialsOf", () => {
  it.each([
    ["anna.berg@x.se", "AB"],
    ["Anna Berg", "AB"],
    ["anna", "A"],
    ["Anna Maria Berg", "AM"],
    ["Bob <bob@example.com>", "B"],
    ["Eva (work) Lind", "EL"],
    ["åsa öberg", "ÅÖ"],
    ["ßigrid", "ß"],
    ["e\u0301mile zola", "E\u0301Z"],
    ["12345", ""],
    ["  -- __ ", ""],
    ["", ""],
  ])("%j gives %j", (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it("is blank for what is no text", () => {
    expect(initialsOf(undefined)).toBe("");
    expect(initialsOf(42)).toBe("");
  });
});

describe("Avatar", () => {
  it("tints by the hashed name among nine colours, and shows the icon without initials", () => {
    const { container } = render(
      <>
        <Avatar name="Anna Berg" />
        <Avatar name="ANNA BERG" />
        <Avatar name="1234" />
      </>,
    );
    const [a, b, c] = [...container.querySelectorAll<HTMLElement>(".ui-avatar")];
    expect(a.style.getPropertyValue("--avatar-tint")).toMatch(/^var\(--color-(red|orange|yellow|green|teal|blue|indigo|purple|pink)\)$/);
    expect(b.style.getPropertyValue("--avatar-tint")).toBe(a.style.getPropertyValue("--avatar-tint"));
    expect(a.textContent).toBe("AB");
    expect(c.querySelector("svg")).not.toBeNull();
    expect(a.getAttribute("aria-hidden")).toBe("true");
  });

  it("stacks two of many people", () => {
    const { container } = render(<AvatarStack people={[{ name: "A B" }, { name: "C D" }, { name: "E F" }]} size="sm" />);
    expect(container.querySelector(".ui-avatar-stack-sm")!.children).toHaveLength(2);
  });
});

describe("text and layout", () => {
  it.each([
    ["neutral", "status", "lucide-info"],
    ["success", "status", "lucide-circle-check"],
    ["warning", "alert", "lucide-triangle-alert"],
    ["danger", "alert", "lucide-circle-alert"],
  ] as const)("a %s alert is a %s with its icon", (tone, role, icon) => {
    render(<Alert tone={tone} title="Heads up" />);
    expect(screen.getByRole(role).querySelector(".ui-alert-icon")!.classList).toContain(icon);
  });

  it("writes a half gap with a hyphen and weights display text semibold", () => {
    const { container } = render(
      <>
        <Stack gap={0.5} direction="horizontal" />
        <Text size="display">Hi</Text>
      </>,
    );
    expect(container.querySelector(".ui-stack")!.className).toBe("ui-stack ui-stack-horizontal ui-side-by-side ui-gap-0-5 ui-align-stretch ui-justify-start");
    expect(container.querySelector(".ui-text")!.className).toBe("ui-text ui-text-display ui-weight-semibold");
  });

  it("draws the calendar motif with fifteen days, the eighth in the accent", () => {
    const { container } = render(<Motif name="calendar" label="No events" />);
    const dots = [...container.querySelectorAll("circle")];
    expect(dots).toHaveLength(15);
    expect(dots.map((dot) => dot.getAttribute("class")).indexOf("ui-motif-accent")).toBe(7);
    expect([dots[7].getAttribute("cx"), dots[7].getAttribute("cy")]).toEqual(["48", "41"]);
    expect(screen.getByRole("img", { name: "No events" })).toBeTruthy();
  });

  it("has a default for every colour name in both appearances, translucent ones in the rgb form", () => {
    expect(COLOR_NAMES).toHaveLength(28);
    expect(THEME_TOKENS).toHaveLength(80);
    for (const theme of ["dark", "light"] as const) {
      expect(Object.keys(DEFAULT_COLORS[theme]).sort()).toEqual([...COLOR_NAMES].sort());
      for (const value of Object.values(DEFAULT_COLORS[theme])) expect(value).toMatch(/^#[0-9a-f]{6}$|^rgb\(\d+ \d+ \d+ \/ \d+%\)$/);
    }
    expect(DEFAULT_COLORS.dark.hover).toBe("rgb(255 255 255 / 4%)");
  });

});
