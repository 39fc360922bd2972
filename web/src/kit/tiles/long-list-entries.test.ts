import { describe, expect, it } from "vitest";
import { LongListEntries, type LongListGroup } from "./long-list-entries";

type Item = { id: string; group?: string };
const rowId = (item: Item) => item.id;
const groupOf = (item: Item): LongListGroup => (item.group === undefined ? (null as unknown as LongListGroup) : { key: item.group, label: item.group.toUpperCase() });
const make = (shape: string) =>
  shape
    .split(" ")
    .filter(Boolean)
    .map((word) => {
      const [id, group] = word.split("/");
      return { id, group };
    });
const keysOf = (entries: LongListEntries<Item>) => Array.from({ length: entries.count }, (_, entry) => entries.key(entry).replace("\u0000", "~"));

describe("LongListEntries", () => {
  it.each([
    { shape: "a b c", grouped: false, keys: ["a", "b", "c"], ids: ["a", "b", "c"] },
    { shape: "a/x b/x c/y", grouped: true, keys: ["group:x", "a", "b", "group:y", "c"], ids: ["a", "b", "c"] },
    // A group that comes back gets a second heading with a key of its own.
    { shape: "a/x b/y c/x", grouped: true, keys: ["group:x", "a", "group:y", "b", "group:x~1", "c"], ids: ["a", "b", "c"] },
    // A row without a group neither ends the group nor gets a heading.
    { shape: "a/x b c/x", grouped: true, keys: ["group:x", "a", "b", "c"], ids: ["a", "b", "c"] },
    // A repeated id and an id equal to a heading's key get their place added.
    { shape: "a/x a/x b/x group:x/x", grouped: true, keys: ["group:x", "a", "a~1", "b", "group:x~3"], ids: ["a", "a~1", "b", "group:x~3"] },
    // Without headings drawn, groups are not read.
    { shape: "a/x b/y", grouped: false, keys: ["a", "b"], ids: ["a", "b"] },
  ])("keys of $shape (grouped: $grouped)", ({ shape, grouped, keys, ids }) => {
    const entries = new LongListEntries(make(shape), rowId, grouped ? groupOf : undefined);
    expect(keysOf(entries)).toEqual(keys);
    expect([...entries.ids].map((id) => id.replace("\u0000", "~"))).toEqual(ids);
  });

  it("places rows, headings and the heading over each entry", () => {
    const entries = new LongListEntries(make("a/x b c/y d/y"), rowId, groupOf);
    const table = Array.from({ length: entries.count }, (_, entry) => [entries.isHeading(entry), entries.placeAt(entry), entries.headingNumber(entry), entries.headingOver(entry)]);
    expect(table).toEqual([
      [true, -1, 0, 0],
      [false, 0, -1, 0],
      [false, 1, -1, -1],
      [true, -1, 1, 3],
      [false, 2, -1, 3],
      [false, 3, -1, 3],
    ]);
    expect(entries.headings).toEqual([0, 3]);
    expect(entries.groups.map((group) => [group.key, group.label])).toEqual([["x", "X"], ["y", "Y"]]);
    expect([entries.placeAt(99), entries.headingNumber(99), entries.headingOver(99)]).toEqual([-1, -1, -1]);
  });

  it("finds entries by key wherever they are, and nothing for an unknown key", () => {
    const items = Array.from({ length: 5000 }, (_, at) => ({ id: `r${at % 4000}`, group: `g${Math.floor(at / 100)}` }));
    const entries = new LongListEntries(items, rowId, groupOf);
    expect(entries.entryOf("r3999")).toBe(3999 + 40);
    expect(entries.rowPlaceOf("r0")).toBe(0);
    // The second r0 is the 4000th row.
    expect(entries.rowPlaceOf("r0\u00004000")).toBe(4000);
    expect(entries.entryOf("group:g7")).toBe(700 + 7);
    expect(entries.rowPlaceOf("group:g7")).toBe(-1);
    expect(entries.entryOf("missing")).toBe(-1);
    expect(entries.ids[4999]).toBe("r999\u00004999");
  });

  it("reads the keys in any order to the same answers", () => {
    const items = make("a b a c b a");
    const inOrder = new LongListEntries(items, rowId, undefined);
    const backwards = new LongListEntries(items, rowId, undefined);
    const expected = items.map((_, place) => inOrder.rowKey(place));
    expect(items.map((_, place) => backwards.rowKey(items.length - 1 - place)).reverse()).toEqual(expected);
    // Before a repeated id is reached the virtualiser's key is the id as given; after, the final key.
    const fresh = new LongListEntries(items, rowId, undefined);
    expect(fresh.quickKey(2)).toBe("a");
    fresh.rowKey(5);
    expect(fresh.quickKey(2)).toBe("a\u00002");
  });

  it("reads its ids like a list: length, places, searches and spreading", () => {
    const entries = new LongListEntries(make("a b a"), rowId, undefined);
    const { ids } = entries;
    expect(ids.length).toBe(3);
    expect([ids[0], ids[2], ids[3]]).toEqual(["a", "a\u00002", undefined]);
    expect([ids.indexOf("b"), ids.indexOf("zz"), ids.includes("a\u00002")]).toEqual([1, -1, true]);
    expect(ids.map((id) => id.length)).toEqual([1, 1, 3]);
    expect(Array.isArray(ids)).toBe(true);
    expect(1 in ids).toBe(true);
    expect(3 in ids).toBe(false);
  });

  it("survives a throwing or odd rowId and groupOf", () => {
    const items = [{ id: "a" }, { id: "b" }, { id: "c" }, { id: "d" }];
    const entries = new LongListEntries(
      items,
      (item) => {
        if (item.id === "b") throw new Error("no id");
        return item.id === "c" ? (7 as unknown as string) : item.id;
      },
      (item) => {
        if (item.id === "a") throw new Error("no group");
        return (item.id === "d" ? { key: 1 } : "not a group") as unknown as LongListGroup;
      },
    );
    expect(keysOf(entries)).toEqual(["a", "row-1", "7", "group:1", "d"]);
    expect(entries.groups[0]).toEqual({ key: "1", label: "1" });
  });
});
