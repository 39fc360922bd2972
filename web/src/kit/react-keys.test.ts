import { describe, expect, it } from "vitest";
import { distinctKeys, withKeys, withPlaces } from "./react-keys";

describe("distinctKeys", () => {
  it.each([
    ["own ids kept", ["a", "b", 3], ["a", "b", "3"]],
    ["missing ids from their place", [undefined, null, {}], ["#0", "#1", "#2"]],
    ["a repeated id made distinct", ["a", "a", "a"], ["a", "a#1.0", "a#2.0"]],
    ["a made key already taken by an id", ["#1", undefined], ["#1", "#1.0"]],
    ["a number and its text", [1, "1"], ["1", "1#1.0"]],
  ] as Array<[string, unknown[], string[]]>)("%s", (_name, ids, keys) => {
    expect(distinctKeys(ids)).toEqual(keys);
    expect(new Set(distinctKeys(ids)).size).toBe(ids.length);
  });

  it("keeps only objects, each with a key, and every entry for places", () => {
    expect(withKeys([null, 7, { id: 5 }, {}, { id: 5 }] as Array<{ id?: unknown }>, (item) => item.id)).toEqual([
      [{ id: 5 }, "5"],
      [{}, "#1"],
      [{ id: 5 }, "5#2.0"],
    ]);
    expect(withKeys("text" as unknown as object[], () => undefined)).toEqual([]);
    expect(withPlaces([1, 1, {}, {}]).map(([, key]) => key)).toEqual(["1", "1#1.0", "[object Object]", "[object Object]#3.0"]);
  });
});
