import { afterEach, describe, expect, it, vi } from "vitest";
import { chooseLayout, FALLBACK_LAYOUT } from "./main-window";
import { installGuards, onRecoveryChord } from "./guards";
import { admits, BUILT_IN_KEEPS, keptValue, resort, type Keeps } from "./keeps";
import { previewNumber } from "./start";
import { startingFits, textSizeOf } from "./state";

describe("page start", () => {
  it.each([
    ["#preview=12", 12],
    ["#preview=12x", null],
    ["#preview=", null],
    ["", null],
    ["#preview=3#x", null],
  ])("%s selects preview %s", (hash, expected) => expect(previewNumber(hash)).toBe(expected));

  it("chooses the stored layout, else main, else the fallback", () => {
    const main = { root: { type: "block" } };
    expect(chooseLayout("work", { work: { x: 1 }, main }).name).toBe("work");
    expect(chooseLayout("work", { main })).toEqual({ name: "main", layout: main });
    expect(chooseLayout("work", {})).toEqual({ name: "main", layout: FALLBACK_LAYOUT });
  });

  it.each([
    [0.75, 0.75],
    [1.5, 1.5],
    [1.4, 1],
    ["2", 1],
    [undefined, 1],
  ])("text size %j is %s", (value, size) => expect(textSizeOf(value)).toBe(size));

  it("keeps a starting view of at most 262,144 characters", () => {
    expect(startingFits({ code: "x".repeat(262_000), css: "y".repeat(144) })).toBe(true);
    expect(startingFits({ code: "x".repeat(262_000), css: "y".repeat(145) })).toBe(false);
  });
});

describe("keeps", () => {
  it("admits the built-in shared values", () => {
    expect(admits(BUILT_IN_KEEPS.textSize, 1.25)).toBe(true);
    expect(admits(BUILT_IN_KEEPS.textSize, 1.3)).toBe(false);
    expect(admits(BUILT_IN_KEEPS.keyHints, false)).toBe(true);
    expect(admits(BUILT_IN_KEEPS.keyHints, "no")).toBe(false);
  });

  it.each([
    [{ type: "string", pattern: "^[a-z]+$" }, "abc", true],
    [{ type: "string", pattern: "^[a-z]+$" }, "ABC", false],
    [{ type: "string", pattern: "(" }, "anything", false],
    [{ type: "array", minItems: 2 }, [1], false],
    [{ type: "array", minItems: 2 }, [1, 2], true],
    [{ type: "array", uniqueItems: true }, [{ a: 1 }, { a: 1 }], false],
    [{ type: "array", uniqueItems: true }, [{ a: 1 }, { a: 2 }], true],
    [{ type: "array", items: { type: "integer" }, maxItems: 2 }, [1, 2, 3], false],
    [{ type: "colour" }, "red", false],
    [{ type: ["string", "null"] }, null, true],
    [{ type: "number" }, Number.NaN, false],
    [{ type: "object", properties: { w: { type: "number", minimum: 100 } }, required: ["w"], additionalProperties: false }, { w: 120 }, true],
    [{ type: "object", properties: { w: { type: "number", minimum: 100 } }, required: ["w"], additionalProperties: false }, { w: 120, x: 1 }, false],
    [{ type: "object", properties: { w: { type: "number", minimum: 100 } }, required: ["w"] }, {}, false],
    [{ anyOf: [{ type: "boolean" }, { const: "auto" }] }, "auto", true],
    [{ enum: [1, [2]] }, [2], true],
    [true, { anything: 1 }, true],
    [false, 1, false],
  ])("schema %j admits %j: %s", (schema, value, admitted) => {
    expect(admits(schema, value)).toBe(admitted);
  });

  it("finds a key's schema by its own key before any pattern, tables in order", () => {
    const keeps: Keeps[] = [BUILT_IN_KEEPS, { "notes.*": { type: "string" }, "notes.width": { type: "number" } }, { "notes.width": { type: "string" } }];
    expect(keptValue(keeps, "notes.width", 200)).toBe(true);
    expect(keptValue(keeps, "notes.width", "wide")).toBe(false);
    expect(keptValue(keeps, "notes.draft", "x")).toBe(true);
    expect(keptValue(keeps, "notesx", "x")).toBe(false);
    expect(keptValue(keeps, "unknown", 1)).toBe(false);
  });

  it("sorts stored values again as the keeps change, preferring live admitted values", () => {
    const keeps = [BUILT_IN_KEEPS, { "notes.*": { type: "string" } }];
    const live = (key: string) => (key === "notes.draft" ? { has: true, value: "live" } : { has: false, value: undefined });
    expect(resort(keeps, { textSize: 1.5, gone: 1 }, { "notes.draft": "stored", other: 2 }, live)).toEqual({
      shared: { textSize: 1.5, "notes.draft": "live" },
      setAside: { gone: 1, other: 2 },
    });
  });
});

describe("page-wide guards", () => {
  let remove: () => void = () => undefined;
  afterEach(() => remove());

  const chord = (extra: KeyboardEventInit = {}) =>
    new KeyboardEvent("keydown", { key: "Escape", ctrlKey: true, altKey: true, shiftKey: true, bubbles: true, cancelable: true, ...extra });

  it("runs the recovery handlers on the chord, even inside a text field, once per press", () => {
    remove = installGuards(window, { openOutside: () => undefined });
    const handler = vi.fn();
    const removeHandler = onRecoveryChord(handler);
    const field = document.createElement("input");
    document.body.append(field);
    const fieldHeard = vi.fn();
    field.addEventListener("keydown", fieldHeard);
    const press = chord();
    field.dispatchEvent(press);
    field.dispatchEvent(chord({ repeat: true }));
    field.dispatchEvent(chord({ metaKey: true }));
    expect(handler).toHaveBeenCalledTimes(1);
    expect(press.defaultPrevented).toBe(true);
    expect(fieldHeard).toHaveBeenCalledTimes(1);
    removeHandler();
    field.remove();
  });

  it.each([
    ["https://example.com/a", "", true],
    ["https://example.com/a", "_blank", true],
    ["https://example.com/a", "some-frame", false],
    [`${location.origin}/own`, "", false],
    ["mailto:a@b.c", "", false],
  ])("a click on %s (target %j) opens outside: %s", (href, target, outside) => {
    const open = vi.fn();
    remove = installGuards(window, { openOutside: open });
    const link = document.createElement("a");
    link.href = href;
    if (target) link.target = target;
    const inner = document.createElement("span");
    link.append(inner);
    document.body.append(link);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    inner.dispatchEvent(click);
    expect(open).toHaveBeenCalledTimes(outside ? 1 : 0);
    expect(click.defaultPrevented).toBe(outside);
    link.remove();
  });
});
