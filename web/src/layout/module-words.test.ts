import { describe, expect, it } from "vitest";
import { moduleWords } from "./module-words";

const build = {
  en: { title: "Notes (build en)", empty: "Nothing yet", only: "build en" },
  sv: { title: "Anteckningar (build sv)", empty: "Inget än" },
  "sv-SE": { empty: "Inget ännu" },
};
const engine = {
  en: { title: "Notes (engine en)" },
  sv: { title: "Anteckningar (engine sv)" },
  de: { title: "Notizen" },
};

describe("module words along the language chain", () => {
  it.each([
    ["en", { title: "Notes (engine en)", empty: "Nothing yet", only: "build en" }],
    ["sv", { title: "Anteckningar (engine sv)", empty: "Inget än", only: "build en" }],
    ["sv-SE", { title: "Anteckningar (engine sv)", empty: "Inget ännu", only: "build en" }],
    ["de-AT", { title: "Notizen", empty: "Nothing yet", only: "build en" }],
    ["en-GB", { title: "Notes (engine en)", empty: "Nothing yet", only: "build en" }],
  ])("%s", (tag, words) => {
    expect(moduleWords(tag, build, engine)).toEqual(words);
  });

  it("a module without a build uses the engine's copy alone, and bad copies count as none", () => {
    expect(moduleWords("sv-SE", undefined, engine)).toEqual({ title: "Anteckningar (engine sv)" });
    expect(moduleWords("sv", "not a table", [1, 2])).toEqual({});
    expect(moduleWords("sv", { sv: "not words" }, null)).toEqual({});
  });
});
