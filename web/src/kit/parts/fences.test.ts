import { describe, expect, it } from "vitest";
import { findKitFences, grewFrom, PartialJson, repairPartialJson } from "./fences";

describe("repairPartialJson", () => {
  it.each([
    ["a cut string value is closed", '[{"type":"Text","props":{"text":"Hel', [{ type: "Text", props: { text: "Hel" } }]],
    ["a cut tone keeps its letters", '{"type":"Badge","props":{"text":"Paid","tone":"succ', { type: "Badge", props: { text: "Paid", tone: "succ" } }],
    ["a number at the very end is dropped", '{"type":"Progress","props":{"label":"Budget","value": 4', { type: "Progress", props: { label: "Budget" } }],
    ["the number counts once something follows it", '{"type":"Progress","props":{"label":"Budget","value": 4}', { type: "Progress", props: { label: "Budget", value: 4 } }],
    ["a literal at the very end is dropped", '[true, fals', [true]],
    ["a cut second key falls back", '{"type":"Text","pro', { type: "Text" }],
    ["a key without its value is dropped with its comma", '{"type":"Text","props":', { type: "Text" }],
    ["a trailing comma is dropped", '[{"type":"Text","props":{"text":"Hi"}},]', [{ type: "Text", props: { text: "Hi" } }]],
    ["a trailing comma before a cut key", '{"a":1,', { a: 1 }],
    ["text after the value is ignored", '{"a":[1,2]} and then some {', { a: [1, 2] }],
    ["strict JSON wins", '  {"a": "b"}  ', { a: "b" }],
    ["a top-level number parses when it is the whole text", "12", 12],
    ["a cut \\u escape ends the string before it", '["caf\\u00', ["caf"]],
    ["a cut plain escape ends the string before it", '["a\\', ["a"]],
    ["a finished escape stays", '["caf\\u00e9 \\"x\\"', ['café "x"']],
    ["an opened container counts as complete when closed", '{"rows":[{', { rows: [{}] }],
    ["nothing complete yet", '{"ty', {}],
    ["nothing at all", "", undefined],
    ["white space only", "  \n ", undefined],
    ["an unreadable text", "}}", undefined],
  ])("%s", (_, text, expected) => {
    expect(repairPartialJson(text)).toEqual(expected);
  });

  it("reads 100,000 nested arrays without throwing", () => {
    const deep = "[".repeat(100_000) + "]".repeat(100_000);
    expect(() => repairPartialJson(deep)).not.toThrow();
    expect(() => repairPartialJson("[".repeat(100_000) + '"x')).not.toThrow();
  });

  it("gives the same value resumed chunk by chunk as read whole", () => {
    const whole =
      '[{"type":"Card","props":{"title":"Trip \\u00e9"},"children":[{"type":"Badge","props":{"text":"ok","tone":"success"}},' +
      '{"type":"Progress","props":{"label":"Budget","value": 0.45,"max":1}}]}, {"type":"Table","props":{"rows":[true,false,null,-1.5e3]}}]';
    for (const size of [1, 3, 7, 64]) {
      const reader = new PartialJson();
      for (let end = size; end < whole.length + size; end += size) {
        const text = whole.slice(0, end);
        expect(reader.read(text), text).toEqual(repairPartialJson(text));
      }
    }
  });

  it("keeps finished values from reading to reading and never changes an earlier reading", () => {
    const whole = '{"rows":[{"id":"a","n":[1,2]},{"id":"b","__proto__":{"x":1}},{"id":"c","n":[3]}],"label":"L"}';
    const reader = new PartialJson();
    const readings: { text: string; value: unknown; copy: unknown }[] = [];
    for (let end = 1; end <= whole.length; end += 1) {
      const text = whole.slice(0, end);
      const value = reader.read(text);
      readings.push({ text, value, copy: structuredClone(value) });
    }
    for (const { text, value, copy } of readings) expect(value, text).toStrictEqual(copy);
    const rowsAt = (index: number) => (readings[index].value as { rows?: unknown[] }).rows ?? [];
    const last = rowsAt(readings.length - 1);
    for (let index = 0; index < readings.length; index += 1) {
      const rows = rowsAt(index);
      // Every row but the one still arriving is the very object the finished reading holds.
      for (let row = 0; row < rows.length - 1; row += 1) expect(rows[row], readings[index].text).toBe(last[row]);
    }
    expect(Object.getPrototypeOf(last[1])).toBe(Object.prototype);
    expect(Object.keys(last[1] as object)).toEqual(["id", "__proto__"]);
  });

  it("starts again when the text is not a continuation", () => {
    const reader = new PartialJson();
    expect(reader.read('{"a":"one')).toEqual({ a: "one" });
    expect(reader.read('{"b":"two')).toEqual({ b: "two" });
  });
});

describe("grewFrom", () => {
  it.each([
    ["abc", "ab", true],
    ["ab", "ab", true],
    ["ab", "", true],
    ["ab", "abc", false],
    ["abd", "abc", false],
    ["xbc", "abc", false],
    ["", "a", false],
  ])("%j grew from %j: %s", (text, start, expected) => {
    expect(grewFrom(text, start)).toBe(expected);
  });
});

describe("findKitFences", () => {
  it.each([
    ["a closed kit fence", "Hi\n```kit\n[1]\n```\nbye", ["[1]"]],
    ["up to three spaces before the run", "   ```kit\n1\n   ```", ["1"]],
    ["four spaces is not a fence", "    ```kit\n1\n```", []],
    ["words after kit are ignored", "```kit json\n1\n```", ["1"]],
    ["kitchen is not kit", "```kitchen\n1\n```", []],
    ["a four-backtick fence holds a three-backtick line", "````kit\na\n```\nb\n````", ["a\n```\nb"]],
    ["a tilde fence", "~~~kit\n1\n~~~", ["1"]],
    ["a kit fence inside a tilde fence is content", "~~~\n```kit\n1\n```\n~~~", []],
    ["the other character does not close", "```kit\n1\n~~~\n```", ["1\n~~~"]],
    ["a line with an info word does not close", "```kit\n1\n```js\n```", ["1\n```js"]],
    ["an unclosed kit fence adds nothing", "```kit\n1", []],
    ["two fences in order", "```kit\n1\n```\ntext\n~~~~kit\n2\n~~~~~", ["1", "2"]],
  ])("%s", (_, text, expected) => {
    expect(findKitFences(text)).toEqual(expected);
  });
});
