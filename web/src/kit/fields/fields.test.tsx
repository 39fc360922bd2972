import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { AddRow, CellInput, Form } from "./cell-input";
import { Combobox, DateField, NumberField, SelectField, Slider, TextField, Toggle, comboboxText, flattenOptions, sliderFill, toggledValues } from "./fields";
import { fieldIds } from "./frame";
import { Button } from "../button";

beforeAll(() => startWords());
afterEach(cleanup);

describe("field ids", () => {
  it.each([
    ["nothing", {}, { "aria-describedby": undefined, "aria-invalid": undefined }],
    ["a description", { description: "Hint" }, { "aria-describedby": "f-hint", "aria-invalid": undefined }],
    ["an error", { error: "Wrong" }, { "aria-describedby": "f-hint", "aria-invalid": true }],
    ["both", { description: "Hint", error: "Wrong" }, { "aria-describedby": "f-hint", "aria-invalid": true }],
    ["an empty error", { error: "" }, { "aria-describedby": undefined, "aria-invalid": undefined }],
  ])("with %s", (_name, frame, expected) => {
    const ids = fieldIds("f", frame);
    expect(ids).toMatchObject({ control: "f-input", label: "f-label", hint: "f-hint" });
    expect(ids.controlProps).toMatchObject({ id: "f-input", ...expected });
  });

  it("labels the control and shows the error over the description", () => {
    render(<TextField label="Name" description="Your name" error="Needed" value="" />);
    const input = screen.getByLabelText("Name");
    const hint = document.getElementById(input.getAttribute("aria-describedby") ?? "");
    expect(hint?.textContent).toBe("Needed");
    expect(hint?.getAttribute("data-tone")).toBe("danger");
  });
});

describe("NumberField", () => {
  it("reports null for a blank input, a number otherwise, and keeps unreadable input with nothing reported", () => {
    const changed = vi.fn();
    render(<NumberField label="Count" value={4} onChange={changed} />);
    const input = screen.getByLabelText("Count") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "" } });
    expect(changed).toHaveBeenLastCalledWith(null);
    fireEvent.change(input, { target: { value: "12.5" } });
    expect(changed).toHaveBeenLastCalledWith(12.5);
    changed.mockClear();
    Object.defineProperty(input, "validity", { value: { badInput: true }, configurable: true });
    fireEvent.change(input, { target: { value: "" } });
    expect(changed).not.toHaveBeenCalled();
    expect(input.getAttribute("aria-invalid")).toBe("true");
  });
});

describe("pickers", () => {
  it.each([
    [[], { shown: "Pick", more: null, full: "" }],
    [["Red"], { shown: "Red", more: null, full: "Red" }],
    [["Red", "Blue"], { shown: "Red, Blue", more: null, full: "Red, Blue" }],
    [["Red", "Blue", "Green"], { shown: "Red, Blue", more: "+1", full: "Red, Blue, Green" }],
    [["Red", "Blue", "Green", "Gold"], { shown: "Red, Blue", more: "+2", full: "Red, Blue, Green, Gold" }],
  ])("a combobox with %j shows and reads", (labels, expected) => {
    expect(comboboxText(labels, "Pick")).toEqual(expected);
  });

  it("orders a multiple value as strays first, then chosen options in option order", () => {
    const options = [{ value: "a" }, { value: "b" }, { value: "c" }];
    expect(toggledValues(["gone", "c"], options, "a")).toEqual(["gone", "a", "c"]);
    expect(toggledValues(["gone", "c", "a"], options, "c")).toEqual(["gone", "a"]);
  });

  it("flattens groups with position ids and group keys", () => {
    const flat = flattenOptions([{ value: 1, label: "One" }, { label: "More", options: [{ value: 2, label: "Two" }] }]);
    expect(flat.map((option) => [option.id, option.group?.key])).toEqual([
      ["0", undefined],
      ["1", "1"],
    ]);
  });

  it("names a select by its label and shown value, and a combobox with three reads all three", () => {
    const options = ["Red", "Blue", "Green"].map((label) => ({ value: label.toLowerCase(), label }));
    render(
      <>
        <SelectField label="Colour" value="blue" options={options} />
        <Combobox label="Colours" multiple value={["red", "blue", "green"]} options={options} />
      </>,
    );
    expect(screen.getByRole("button", { name: "Colour Blue" }).getAttribute("aria-haspopup")).toBe("listbox");
    const combo = screen.getByRole("button", { name: "Colours Red, Blue, Green" });
    expect(combo.textContent).toContain("Red, Blue");
    expect(combo.textContent).toContain("+1");
  });

  it.each([
    [50, 0, 100, 50],
    [150, 0, 100, 100],
    [-5, 0, 100, 0],
    [5, 5, 5, 0],
    [5, 10, 0, 0],
  ])("a slider at %s in %s..%s fills %s %%", (value, min, max, fill) => {
    expect(sliderFill(value, min, max)).toBe(fill);
  });

  it("draws the slider's fill and value text, and the toggle as a switch", () => {
    const toggled = vi.fn();
    render(
      <>
        <Slider label="Volume" value={3} min={3} max={3} valueText="three" />
        <Toggle label="Sound" checked onChange={toggled} />
      </>,
    );
    const range = screen.getByRole("slider", { name: "Volume" });
    expect(range.style.getPropertyValue("--ui-slider-filled")).toBe("0%");
    expect(range.getAttribute("aria-valuetext")).toBe("three");
    fireEvent.click(screen.getByRole("switch", { name: "Sound" }));
    expect(toggled).toHaveBeenCalledWith(false);
  });
});

describe("Form", () => {
  it("presses its one default button on Enter in a field, not on a repeat", () => {
    const submitted = vi.fn();
    render(
      <Form onSubmit={submitted}>
        <TextField label="Title" value="" />
        <Button submit>Save</Button>
      </Form>,
    );
    const input = screen.getByLabelText("Title");
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.keyDown(input, { key: "Enter", repeat: true });
    expect(submitted).toHaveBeenCalledTimes(1);
  });
});

function Cell({ save, initial = 5 }: { save: (value: number) => unknown; initial?: number }) {
  const [value, setValue] = useState(initial);
  return (
    <CellInput
      label="Amount"
      value={value}
      format={(number) => String(number)}
      parse={(text) => (/^\d+$/.test(text.trim()) ? { value: Number(text) } : { error: "Write a whole number" })}
      onSave={async (next) => {
        await save(next);
        setValue(next);
      }}
    />
  );
}

describe("CellInput", () => {
  const input = () => screen.getByLabelText("Amount") as HTMLInputElement;

  it("saves once for two quick Enters and nothing for the same value", async () => {
    const save = vi.fn();
    render(<Cell save={save} />);
    fireEvent.change(input(), { target: { value: "7" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    fireEvent.keyDown(input(), { key: "Enter" });
    await act(async () => undefined);
    expect(save).toHaveBeenCalledTimes(1);
    expect(input().value).toBe("7");
    fireEvent.change(input(), { target: { value: "7" } });
    fireEvent.blur(input());
    await act(async () => undefined);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("keeps the text and shows the parser's error", () => {
    const save = vi.fn();
    render(<Cell save={save} />);
    fireEvent.change(input(), { target: { value: "seven" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(input().value).toBe("seven");
    expect(document.getElementById(input().getAttribute("aria-describedby") ?? "")?.textContent).toBe("Write a whole number");
    expect(save).not.toHaveBeenCalled();
  });

  it("restores the typed text after a failed save, unless the person typed again", async () => {
    let fail: () => void = () => undefined;
    const save = vi.fn(() => new Promise<void>((_resolve, reject) => (fail = () => reject(new Error("offline")))));
    render(<Cell save={save} />);
    fireEvent.change(input(), { target: { value: "8" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(input().value).toBe("8");
    await act(async () => fail());
    expect(input().value).toBe("8");
    expect(screen.getByText("Couldn't save this change. Try again in a moment.").className).toContain("ui-cell-input-failed");

    fireEvent.keyDown(input(), { key: "Escape" });
    expect(input().value).toBe("5");
    fireEvent.change(input(), { target: { value: "9" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    fireEvent.change(input(), { target: { value: "10" } });
    await act(async () => fail());
    expect(input().value).toBe("10");
  });
});

describe("AddRow", () => {
  it("adds trimmed text, ignores blanks and puts the text back when adding fails", async () => {
    let fail: () => void = () => undefined;
    const add = vi.fn(() => new Promise<void>((_resolve, reject) => (fail = () => reject(new Error("no")))));
    render(<AddRow label="Add a task" onAdd={add} />);
    const field = screen.getByLabelText("Add a task") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.submit(field);
    expect(add).not.toHaveBeenCalled();
    expect(field.value).toBe("   ");
    fireEvent.change(field, { target: { value: "  Buy milk " } });
    fireEvent.submit(field);
    expect(add).toHaveBeenCalledWith("Buy milk");
    expect(field.value).toBe("");
    await act(async () => fail());
    expect(field.value).toBe("  Buy milk ");
  });
});

describe("DateField", () => {
  it("marks an empty value and shows its placeholder, unless it was left holding unreadable input", () => {
    const { rerender } = render(<DateField label="Day" value="" placeholder="No day yet" />);
    const input = screen.getByLabelText("Day") as HTMLInputElement;
    expect(input.hasAttribute("data-empty")).toBe(true);
    expect(screen.getByText("No day yet")).toBeTruthy();
    Object.defineProperty(input, "validity", { value: { badInput: true }, configurable: true });
    fireEvent.blur(input);
    expect(input.hasAttribute("data-empty")).toBe(false);
    expect(screen.queryByText("No day yet")).toBeNull();
    rerender(<DateField label="Day" value="2026-05-01" placeholder="No day yet" />);
    rerender(<DateField label="Day" value="" placeholder="No day yet" />);
    expect(input.hasAttribute("data-empty")).toBe(true);
  });
});
