import { cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { AddRow, CellInput, Checkbox, Combobox, DateField, NumberField, RadioGroup, ScaleField, SelectField, Slider } from "../fields";
import { BeforeNow, ImagePreview, PhotoGrid } from "../pictures";
import { Board, ChoiceList, CommandList, EarlierConversations, List, ListRow, MessageRow } from "./index";

beforeAll(() => startWords());
afterEach(cleanup);

// Module code and agents may hand anything; the kit draws what it can and never throws.
const bad = [null, undefined, 3, "text", [null, 7, { id: 5 }, {}]] as unknown[];
const cases: Array<[string, (value: never) => ReactElement]> = [
  ["Board cards", (value) => <Board label="B" columns={[{ id: "a", label: "A" }]} cards={value} onMove={() => undefined} />],
  ["Board columns", (value) => <Board label="B" columns={value} cards={[{ id: "x", column: "a", title: "X" }]} />],
  ["CommandList items", (value) => <CommandList label="C" items={value} onChoose={() => undefined} />],
  ["ChoiceList options", (value) => <ChoiceList label="C" options={value} />],
  ["EarlierConversations", (value) => <EarlierConversations conversations={value} />],
  ["PhotoGrid photos", (value) => <PhotoGrid label="P" photos={value} selected={[]} onSelectedChange={() => undefined} />],
  ["PhotoGrid grouped", (value) => <PhotoGrid label="P" photos={value} groupOf={() => ({ key: "k", label: "K" })} />],
  ["SelectField options", (value) => <SelectField label="S" options={value} />],
  ["Combobox options", (value) => <Combobox label="C" options={value} multiple value={value} />],
  ["ScaleField steps", (value) => <ScaleField label="S" steps={value} />],
  ["RadioGroup options", (value) => <RadioGroup label="R" options={value} />],
  ["Slider value", (value) => <Slider label="S" value={value} min={value} max={value} />],
  ["NumberField value", (value) => <NumberField label="N" value={value} />],
  ["DateField value", (value) => <DateField label="D" value={value} />],
  ["Checkbox checked", (value) => <Checkbox label="C" checked={value} />],
  ["CellInput value", (value) => <CellInput label="C" value={value} />],
  ["AddRow label", (value) => <AddRow label={value} />],
  ["ImagePreview src", (value) => <ImagePreview src={value} />],
  ["BeforeNow photos", (value) => <BeforeNow label="B" before={value} now={value} />],
  [
    "List rows",
    (value) => (
      <List label="L">
        <ListRow id={value} title={String(value)} />
        <MessageRow id={value} from={value} />
      </List>
    ),
  ],
];

describe("bad input", () => {
  it.each(cases)("%s never throws, and React has nothing to warn of", (_name, draw) => {
    // React only warns, of shared or missing keys (and then may drop or repeat rows) or of a null
    // value on a controlled input.
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      for (const value of bad) expect(() => render(draw(value as never))).not.toThrow();
      expect(errors.mock.calls.map((call) => call.map(String).join(" "))).toEqual([]);
    } finally {
      errors.mockRestore();
    }
  });
});
