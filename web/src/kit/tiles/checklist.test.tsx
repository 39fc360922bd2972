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
    // Each step is one checkable option: a click on its tick or a Space on it ticks it.
    const step = (title: string) => screen.getByRole("option", { name: new RegExp(title) });
    expect([step("Pack"), step("Book")].map((each) => each.getAttribute("aria-checked"))).toEqual(["true", "false"]);
    fireEvent.click(step("Book").querySelector(".ui-tick")!);
    fireEvent.keyDown(step("Pack"), { key: " " });
    expect(onCheck.mock.calls).toEqual([["b", true], ["a", false]]);
    expect(screen.queryAllByRole("button")).toEqual([]);
  });

  it("shows a move at once, holds it while saving and puts the step back when the move is refused", async () => {
    let refuse: (reason: unknown) => void = () => undefined;
    const onMove = vi.fn(() => new Promise((_, reject) => (refuse = reject)));
    render(<Checklist label="Trip" steps={STEPS} onMove={onMove} />);
    const go = screen.getByRole("option", { name: /Go/ });
    go.focus();
    fireEvent.keyDown(go, { key: "ContextMenu" });
    expect((await screen.findByRole("menu", { hidden: true })).getAttribute("aria-label")).toBe("Move “Go”");
    fireEvent.click(await screen.findByRole("menuitem", { name: "Move to the top", hidden: true }));
    expect(onMove).toHaveBeenCalledWith("c", 0);
    expect(titles()).toEqual(["Go", "Pack", "Book"]);
    expect(document.activeElement?.getAttribute("data-ui-row-id")).toBe("c");
    await act(async () => refuse(new Error("no")));
    expect(titles()).toEqual(["Pack", "Book", "Go"]);
  });

  it("reads ticks without onCheck as words only", () => {
    render(<Checklist label="Trip" steps={STEPS} />);
    expect(screen.getByRole("option", { name: /Pack/ }).getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector(".ui-move-handle")).toBeNull();
  });
});
