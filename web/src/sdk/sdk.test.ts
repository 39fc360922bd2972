import { describe, expect, it, vi } from "vitest";
import {
  action, ask, describeSetting, field, inContainerOrder, keepNewest, mayUse, parseViewLink, prop, settingProblem,
  settingValue, stepTextSize, textSizeOf, toolInWords, viewNamed, viewProps,
} from ".";
import { validates } from "./schema";

describe("field builder", () => {
  it.each([
    [field.text().nonEmpty().optional(), { type: "string", minLength: 1 }, false],
    [field.whole().orNull(), { type: ["integer", "null"] }, true],
    [field.group({ a: field.text() }).orNull(), { anyOf: [{ type: "object", properties: { a: { type: "string" } }, required: ["a"], additionalProperties: false }, { type: "null" }] }, true],
    [field.text("What").keptWhenLeftOut(), { type: "string", description: "What Left out, what is stored stays." }, false],
    [field.json().keptWhenLeftOut(), { description: "Left out, what is stored stays; null clears it." }, false],
    [field.choice(["a", null]).noneWhenLeftOut(), { enum: ["a", null], description: "Left out, there is none." }, false],
    [field.list(field.number().atLeast(1)).atMost(3).unique(), { type: "array", items: { type: "number", minimum: 1 }, maxItems: 3, uniqueItems: true }, true],
    [field.group({ a: field.text().optional(), b: field.yesNo() }), { type: "object", properties: { a: { type: "string" }, b: { type: "boolean" } }, required: ["b"], additionalProperties: false }, true],
    [field.either([field.text(), field.exactly(3)], "Either"), { anyOf: [{ type: "string" }, { const: 3 }], description: "Either" }, true],
    [field.row("notes"), { type: "object", "x-row": "notes" }, true],
    [prop.call([field.text()], null, "Draws"), { "x-function": { input: [{ type: "string" }], output: null }, description: "Draws" }, true],
  ])("case %#", (made, schema, required) => {
    expect(made.schema).toEqual(schema);
    expect(made.required).toBe(required);
  });

  it("keeps fields immutable and typed constraints before plain methods", () => {
    const text = field.text();
    text.nonEmpty();
    expect(text.schema).toEqual({ type: "string" });
    expect("nonEmpty" in field.text().optional()).toBe(false);
    expect(prop.slot({ a: field.text() }, "Shows").kind).toBe("slot");
  });

  it("insists on prop descriptions", () => {
    expect(viewProps({ title: "x", props: { day: field.text("The day") } })).toEqual({
      viewProps: { day: { description: "The day", kind: "value", required: true, schema: { type: "string" } } },
      view: { title: "x" },
    });
    expect(() => viewProps({ props: { day: field.text(" ") } })).toThrow('Prop "day" has no description: give one, such as field.text("What it shows").');
  });

  it("refuses definitions without an answer field", () => {
    expect(() => action({ title: { en: "Tidy", sv: "Städa" }, answer: { type: "string" } as never }, () => 1)).toThrow(
      '"Tidy" states no answer: give it answer: field…, the shape its function returns.',
    );
    const run = action({ title: "Tidy", input: { n: field.whole() }, answer: field.yesNo() }, () => true);
    expect((run as unknown as Record<symbol, unknown>)[Symbol.for("tovra.action")]).toMatchObject({ palette: false, answer: { type: "boolean" } });
    expect(Object.getOwnPropertySymbols(ask({ title: "x", answer: field.json() }))).toEqual([Symbol.for("tovra.ask")]);
  });

  it("validates the schemas it makes", () => {
    const schema = field.group({ name: field.text().nonEmpty().matching("^[a-z]+$"), n: field.whole().atMost(3).orNull() }).schema;
    expect(validates(schema, { name: "abc", n: null })).toBe(true);
    expect(validates(schema, { name: "", n: 1 })).toBe(false);
    expect(validates(schema, { name: "a", n: 4 })).toBe(false);
    expect(validates(schema, { name: "a", n: 1, extra: 1 })).toBe(false);
    expect(validates({ type: 7 }, 1)).toBe(false);
  });
});

describe("settings", () => {
  it.each([
    [{ type: "integer", min: 1, max: 5, default: 2 }, 9, 5],
    [{ type: "integer", min: 1, max: 5, default: 2 }, "3", 2],
    [{ type: "integer", default: 2 }, null, 2],
    [{ type: "choices", options: ["a", "b"], min: 2, default: ["a", "b"] }, ["a", "a", "x"], ["a", "b"]],
    [{ type: "choices", options: ["a", "b"], default: [] }, ["b", "x", "b"], ["b"]],
    [{ type: "listed", options: "m/list" }, { c: ["x", "x", " "], d: "no" }, { c: ["x"] }],
    [{ type: "listed", options: "m/list" }, undefined, {}],
    [{ type: "text", pattern: "[0-9]+", default: "1" }, "12a", "1"],
    [{ type: "choice", options: ["a"], default: "a" }, "a", "a"],
  ] as const)("%j with %j gives %j", (setting, stored, value) => {
    expect(settingValue(setting as never, stored)).toEqual(value);
  });

  it.each([
    [{ type: "integer", min: 1, max: 5 }, "A whole number from 1 to 5."],
    [{ type: "integer", max: 5 }, "A whole number of 5 or less."],
    [{ type: "choice", options: ["a", "b", "c"] }, "One of a, b or c."],
    [{ type: "choices", options: ["a", "b"], min: 1 }, "A list of a and b, each at most once, at least 1."],
    [{ type: "text", pattern: "x", default: "x1" }, 'Text shaped like "x1".'],
  ] as const)("%j says %s", (setting, text) => {
    expect(settingProblem(setting as never, Symbol())).toBe(text);
  });

  it("says boolean plainly", () => {
    expect(describeSetting({ type: "boolean" })).toBe("true or false");
    expect(settingProblem({ type: "boolean" }, false)).toBeNull();
  });
});

describe("small functions", () => {
  it("sizes text", () => {
    expect(stepTextSize(2, "bigger")).toBe(2);
    expect(stepTextSize(0.75, "smaller")).toBe(0.75);
    expect(stepTextSize(1, "bigger")).toBe(1.15);
    expect(stepTextSize(3, "bigger")).toBe(0.75);
    expect(stepTextSize(3, "smaller")).toBe(0.75);
    expect(textSizeOf(1.3)).toBe(1);
  });

  it("reads links and names", () => {
    expect(parseViewLink({ module: "Notes", view: "list" })).toBeUndefined();
    expect(parseViewLink({ module: "1notes", view: "list" })).toBeUndefined();
    expect(parseViewLink({ layout: "home" })).toBeUndefined();
    expect(viewNamed("a/b/c")).toEqual({ module: "a", view: "b/c" });
    expect(viewNamed("a")).toEqual({ module: "a", view: "" });
    expect(toolInWords("list_open-items")).toBe("list open items");
    expect(toolInWords("___")).toBe("___");
  });

  it("orders containers and allows tools", () => {
    const sorted = inContainerOrder([{ title: "b" }, { position: 2, title: "z" }, { title: "a" }, { position: 1 }]);
    expect(sorted).toEqual([{ position: 1 }, { position: 2, title: "z" }, { title: "a" }, { title: "b" }]);
    const list = ["search", { kind: "system", service: "contacts" }];
    expect(mayUse(list, "x", { kind: "system", service: "contacts" })).toBe(true);
    expect(mayUse(list, "x", { kind: "system", service: "calendar" })).toBe(false);
    expect(mayUse(list, "search")).toBe(true);
  });

  it("keeps the newest of rows sharing a key", async () => {
    const rows = [{ id: "a", email: "x@y" }, { id: "b" }, { id: "c", email: "x@y" }];
    const write = vi.fn(async () => null);
    expect(await keepNewest({ query: async () => rows, write }, "email")).toBe(1);
    expect(write).toHaveBeenCalledWith([{ delete: "a" }]);
    expect(await keepNewest({ query: async () => [rows[1]], write }, ["email"])).toBe(0);
    expect(write).toHaveBeenCalledTimes(1);
  });
});
