import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setLanguage, startWords } from "../../words";
import { APP_WORDS } from "../../words/tables";
import { Checklist } from ".";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  setLanguage("en", APP_WORDS);
});

const STEPS = [
  { id: "a", title: "Pack", done: true },
  { id: "b", title: "Book", done: false, due: "2025-06-01" },
  { id: "c", title: "Go", done: false, due: "2025-06-20" },
];
const titles = () => [...document.querySelectorAll(".ui-checklist-step .ui-list-row-title")].map((title) => title.textContent);

describe("Checklist", () => {
  it("counts what is done, marks overdue steps and ticks through onCheck", () => {
    const onCheck = vi.fn();
    render(<Checklist label="Trip" steps={STEPS} onCheck={onCheck} now={new Date(2025, 5, 10)} />);
    expect(document.querySelector(".ui-checklist-count")!.textContent).toBe("1 of 3");
    const dues = document.querySelectorAll(".ui-checklist-due");
    expect(dues[0].hasAttribute("data-overdue")).toBe(true);
    expect(dues[0].textContent).toMatch(/overdue$/);
    expect(dues[1].hasAttribute("data-overdue")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Mark “Book” done" }));
    fireEvent.click(screen.getByRole("button", { name: "Mark “Pack” not done" }));
    expect(onCheck.mock.calls).toEqual([["b", true], ["a", false]]);
  });

  it("shows a move at once, holds it while saving and puts the step back when the move is refused", async () => {
    let refuse: (reason: unknown) => void = () => undefined;
    const onMove = vi.fn(() => new Promise((_, reject) => (refuse = reject)));
    render(<Checklist label="Trip" steps={STEPS} onMove={onMove} />);
    fireEvent.click(screen.getByRole("button", { name: "Move “Go”" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Move to the top", hidden: true }));
    expect(onMove).toHaveBeenCalledWith("c", 0);
    expect(titles()).toEqual(["Go", "Pack", "Book"]);
    await act(async () => refuse(new Error("no")));
    expect(titles()).toEqual(["Pack", "Book", "Go"]);
  });

  it("reads ticks without onCheck as words only", () => {
    render(<Checklist label="Trip" steps={STEPS} />);
    expect(screen.getByRole("img", { name: "“Pack”, done" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Move/ })).toBeNull();
  });
});
