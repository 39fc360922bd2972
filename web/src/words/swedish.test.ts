import { afterEach, expect, it, vi } from "vitest";

afterEach(() => vi.resetModules());

it("reads the Swedish tables once, when Swedish is first asked for", async () => {
  const parse = vi.spyOn(JSON, "parse");
  const { APP_WORDS, KIT_WORDS } = await import("./tables");
  const { mergeWords } = await import("./words");
  expect(mergeWords("en", KIT_WORDS, APP_WORDS)["frame.builder"]).toBe("Builder");
  expect(parse).not.toHaveBeenCalled();
  expect(mergeWords("sv-SE", KIT_WORDS, APP_WORDS)["frame.builder"]).toBe("Byggaren");
  expect(mergeWords("sv", KIT_WORDS, APP_WORDS)["frame.builder"]).toBe("Byggaren");
  expect(parse).toHaveBeenCalledTimes(2);
  expect(Object.keys(APP_WORDS)).toEqual(["en", "sv"]);
});
