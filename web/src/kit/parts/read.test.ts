import { describe, expect, it } from "vitest";
import * as z from "zod";
import { PartialJson } from "./fences";
import { CheckMemo, countReplyParts, entryOf, KIT_SPEC_CATALOGUE, pruneUntilValid, readKitFence, type KitCatalogue, type KitPartNode } from "./read";

const read = (text: string, arriving = false, replying = true, catalogue: KitCatalogue = KIT_SPEC_CATALOGUE) => readKitFence(text, catalogue, arriving, replying);
const shape = (nodes: KitPartNode[]): unknown[] =>
  nodes.map((node) => (node.kind === "words" ? { words: node.text } : { type: node.element.type, props: node.props, ...(node.children.length ? { children: shape(node.children) } : {}) }));

describe("readKitFence", () => {
  it.each([
    ["a cut text streams in", '[{"type":"Text","props":{"text":"Hel', true, [{ type: "Text", props: { text: "Hel" } }]],
    ["a cut tone is pruned", '[{"type":"Badge","props":{"text":"Paid","tone":"succ', true, [{ type: "Badge", props: { text: "Paid" } }]],
    ["a required number still growing hides the part", '{"type":"Progress","props":{"label":"Budget","value": 4', true, []],
    ["the number shows once followed", '{"type":"Progress","props":{"label":"Budget","value": 4,', true, [{ type: "Progress", props: { label: "Budget", value: 4 } }]],
    ["a cut second key hides a part missing its props", '{"type":"Text","pro', true, []],
    ["a trailing comma in a final fence", '[{"type":"Text","props":{"text":"Hi"}},]', false, [{ type: "Text", props: { text: "Hi" } }]],
    ["an unknown type while arriving", '{"type":"Trip","props":{"label":"Trips","zz":1},"children":[{"type":"Text","props":{"text":"a"}}]}', true, []],
    [
      "an unknown type when final: its words, then its children",
      '{"type":"Trip","props":{"label":"Trips","zz":1},"children":[{"type":"Text","props":{"text":"a"}}]}',
      false,
      [{ words: "Trips" }, { type: "Text", props: { text: "a" } }],
    ],
    ["children of a Text are dropped", '{"type":"Text","props":{"text":"a"},"children":[{"type":"Badge","props":{"text":"b"}}]}', false, [{ type: "Text", props: { text: "a" } }]],
    ["an array as props counts as none", '{"type":"Text","props":["x"]}', false, []],
    ["keys the schema does not know are dropped", '{"type":"Badge","props":{"text":"a","extra":1}}', false, [{ type: "Badge", props: { text: "a" } }]],
    ["items that are not parts show nothing", '[1, "x", {"type": 3}, {"type":"Badge","props":{"text":"a"}}]', false, [{ type: "Badge", props: { text: "a" } }]],
    [
      "a failed schema when final shows words",
      '{"type":"StatTile","props":{"label":"Open","value":3,"count":{"from":"tasks"},"delta":"+1"}}',
      false,
      [{ words: "Open\n3\n+1" }],
    ],
    [
      "cards hold children",
      '{"type":"Card","props":{"title":"T"},"children":[{"type":"Badge","props":{"text":"b"}}]}',
      false,
      [{ type: "Card", props: { title: "T" }, children: [{ type: "Badge", props: { text: "b" } }] }],
    ],
    ["a reply part without replying shows words", '{"type":"Choices","props":{"label":"Which?","choices":[{"label":"A"},{"label":"B"}]}}', false, [{ words: "Which?\nA\nB" }]],
  ])("%s", (_, text, arriving, expected) => {
    expect(shape(read(text, arriving, !text.includes("Which?")))).toEqual(expected);
  });

  it("reads 100,000 nested arrays and deeply nested parts without throwing", () => {
    expect(read("[".repeat(100_000) + "]".repeat(100_000))).toEqual([]);
    let deep = '{"type":"Text","props":{"text":"bottom"}}';
    for (let level = 0; level < 5_000; level += 1) deep = `{"type":"Card","props":{"title":"c${level}"},"children":[${deep}]}`;
    let nodes: KitPartNode[] = [];
    expect(() => (nodes = read(deep))).not.toThrow();
    expect(nodes).toHaveLength(1);
    expect(() => read(deep.slice(0, deep.length - 200), true)).not.toThrow();
    const deepProps = `{"type":"Trip","props":{"label":${"[".repeat(50_000)}"x"${"]".repeat(50_000)}}}`;
    expect(() => read(deepProps)).not.toThrow();
  });

  it("gives the same nodes when a streaming fence resumes its repair", () => {
    const whole = '[{"type":"Card","props":{"title":"Trip"},"children":[{"type":"Progress","props":{"label":"Budget","value":0.4}}]},{"type":"Badge","props":{"text":"ok"}}]';
    const reader = new PartialJson();
    for (let end = 1; end <= whole.length; end += 5) {
      const text = whole.slice(0, end);
      expect(shape(readKitFence(text, KIT_SPEC_CATALOGUE, true, true, reader))).toEqual(shape(read(text, true)));
    }
  });

  it("prefers a later source for the same type and reads its words loosely", () => {
    const catalogue: KitCatalogue = [
      ...KIT_SPEC_CATALOGUE,
      { name: "modules", elements: [{ type: "Badge", description: "own", props: z.object({ text: z.number() }), signature: true }] },
    ];
    expect(shape(read('{"type":"Badge","props":{"text":"a","label":["Trips", {"title": 2, "x": "no"}]}}', false, true, catalogue))).toEqual([{ words: "a\nTrips\n2" }]);
  });
});

describe("pruneUntilValid", () => {
  const schema = z.object({ label: z.string(), rows: z.union([z.array(z.object({ id: z.number() })), z.object({ from: z.string() })]).optional() });

  it("removes along the longest failing path of a union and leaves the input alone", () => {
    const props = { label: "x", rows: [{ id: 1 }, { id: "cut" }] };
    const result = pruneUntilValid(schema, props);
    expect(result.success && result.data).toEqual({ label: "x", rows: [{ id: 1 }] });
    expect(props.rows).toHaveLength(2);
  });

  it("stops when a required value is missing", () => {
    expect(pruneUntilValid(schema, { rows: [] }).success).toBe(false);
  });

  it("stops after 32 removals", () => {
    // Each bad row takes two removals: its id, then the row that is left without one.
    const many = { label: "x", rows: Array.from({ length: 17 }, () => ({ id: "no" })) };
    expect(pruneUntilValid(schema, many).success).toBe(false);
    expect(pruneUntilValid(schema, { ...many, rows: many.rows.slice(0, 16) }).success).toBe(true);
  });
});

describe("pruneUntilValid with a memo", () => {
  const outcome = (result: ReturnType<typeof pruneUntilValid>) => (result.success ? { data: result.data } : { issues: result.error.issues });
  const rows = Array.from({ length: 6 }, (_, row) => `{"id":"r${row}","cost":${row * 1.5},"what":"Item \\u00e9 ${row}"}`).join(",");
  it.each([
    ["a table whose rows grow", `{"type":"Table","props":{"label":"Costs","columns":[{"field":"id","label":"Id"},{"field":"","label":"Bad"},{"field":"cost","label":"Cost","format":"number"}],"rows":[${rows}]}}`],
    [
      "a chart whose points grow, one of them wrong",
      '{"type":"LineChart","props":{"label":"Spend","series":[{"label":"A","points":[{"date":"2026-01-01","value":1},{"date":"2026-01-02","value":"x"},{"date":"2026-01-03","value":3.5}]},{"label":"B","rows":{"from":"m/c"},"date":"d","value":"v"}]}}',
    ],
    [
      "a form whose fields are checked as a whole",
      '{"type":"Form","props":{"fields":[{"name":"a","label":"A","kind":"text"},{"name":"b","label":"B","kind":"select"},{"name":"c","label":"C","kind":"radio","options":[{"value":"1","label":"One"}]}],"submit":{"label":"Send"}}}',
    ],
    ["choices that must not be empty", '{"type":"Choices","props":{"label":"Which?","choices":[{"label":"A"},{"label":7},{"label":"C","reply":"c"}]}}'],
    ["a checklist over a query", '{"type":"Checklist","props":{"label":"Steps","rows":{"from":"tasks/open","orderBy":[{"field":"due"},{"field":"","direction":"up"}],"limit":3}}}'],
  ])("gives the outcome of a fresh check at every cut: %s", (_, whole) => {
    const type = (JSON.parse(whole) as { type: string }).type;
    const schema = entryOf(KIT_SPEC_CATALOGUE, type)!.props;
    for (const step of [1, 5, 64]) {
      const reader = new PartialJson();
      const memo = new CheckMemo();
      for (let end = step; end < whole.length + step; end += step) {
        const text = whole.slice(0, end);
        const props = (reader.read(text) as { props?: Record<string, unknown> } | undefined)?.props ?? {};
        const fresh = JSON.parse(JSON.stringify(props)) as Record<string, unknown>;
        expect(outcome(pruneUntilValid(schema, props, memo)), text).toEqual(outcome(pruneUntilValid(schema, fresh)));
        expect(shape(readKitFence(text, KIT_SPEC_CATALOGUE, true, true, reader, memo)), text).toEqual(shape(read(text, true)));
      }
    }
  });

  it("hands back what an unchanged row checked to, and checks a changed one again", () => {
    const schema = entryOf(KIT_SPEC_CATALOGUE, "Table")!.props;
    const memo = new CheckMemo();
    const first = { id: "a", cost: 1 };
    const props = (rows: unknown[]) => ({ label: "L", columns: [{ field: "id", label: "Id" }], rows });
    const before = pruneUntilValid(schema, props([first, { id: "b" }]), memo);
    const after = pruneUntilValid(schema, props([first, { id: "b", cost: 2 }]), memo);
    const rowsOf = (result: typeof before) => (result.success ? (result.data as { rows: unknown[] }).rows : []);
    expect(rowsOf(after)[0]).toBe(rowsOf(before)[0]);
    expect(rowsOf(after)[1]).toEqual({ id: "b", cost: 2 });
  });
});

describe("countReplyParts", () => {
  const choices = '```kit\n{"type":"Choices","props":{"choices":[{"label":"A"}]}}\n```';
  it.each([
    ["one Choices", choices, 1],
    ["two Choices in one message", `${choices}\n\n${choices}`, 2],
    ["a reply button and a Choices", `${choices}\n~~~kit\n[{"type":"Button","props":{"label":"Go","reply":"go"}}]\n~~~`, 2],
    ["an action button does not reply", '```kit\n{"type":"Button","props":{"label":"Go","action":{"name":"go"}}}\n```', 0],
    ["a form without a submit action", '```kit\n{"type":"Form","props":{"fields":[{"name":"a","label":"A","kind":"text"}],"submit":{"label":"Send"}}}\n```', 1],
    ["replies inside a card count", '```kit\n{"type":"Card","children":[{"type":"Choices","props":{"choices":[{"label":"A"}]}}]}\n```', 1],
    ["an unclosed fence counts nothing", choices.slice(0, -3), 0],
  ])("%s", (_, text, count) => {
    expect(countReplyParts(text)).toBe(count);
  });
});
