import { describe, expect, it } from "vitest";
import { NO_THEMES, resolveTheme, themeSheet, triedTheme, type Theme, type Themes } from "./theme";

const theme = (appearance: "light" | "dark", accent = "#111"): Theme => ({ appearance, colors: { accent }, tokens: {}, css: "" });
const themes: Themes = {
  themes: { day: theme("light"), night: theme("dark"), paper: theme("light", "#222") },
  problems: { broken: "bad colour" },
  choice: { light: "day", dark: "night" },
  choiceProblem: null,
};

describe("theme resolution", () => {
  it.each([
    ["the choice pair follows the system (light)", { system: "light", themes }, "day", true, null],
    ["the choice pair follows the system (dark)", { system: "dark", themes }, "night", true, null],
    ["a single chosen theme does not follow", { system: "dark", themes: { ...themes, choice: "paper" } }, "paper", false, null],
    ["the layout's theme wins", { system: "light", themes, layoutTheme: "paper" }, "paper", false, null],
    ["the layout's pair follows the system", { system: "dark", themes, layoutTheme: { light: "paper", dark: "night" } }, "night", true, null],
    ["a tried theme takes the layout's place", { system: "light", themes, layoutTheme: "day", tried: "paper" }, "paper", false, null],
    ["a missing layout theme falls back to the choice", { system: "light", themes, layoutTheme: "gone" }, "day", true, { key: "problem.noTheme", params: { name: "gone" } }],
    ["a broken wanted theme shows the engine's problem", { system: "light", themes: { ...themes, choice: "broken" } }, null, true, { key: "problem.theme", params: { name: "broken", problem: "bad colour" } }],
    ["the engine's choice problem comes first", { system: "light", themes: { ...themes, choiceProblem: "no choice" } }, "day", true, { text: "no choice" }],
    ["nothing from the engine yet shows no problem", { system: "light", themes: NO_THEMES }, null, true, null],
  ] as const)("%s", (_name, input, name, follows, problem) => {
    const resolved = resolveTheme(input as Parameters<typeof resolveTheme>[0]);
    expect(resolved.name).toBe(name);
    expect(resolved.followsSystem).toBe(follows);
    expect(resolved.problem).toEqual(problem);
  });

  it.each([
    ["a stored dark theme that does not follow is shown on a light system", false, "dark", "light", true],
    ["a stored theme that follows is shown when the system still matches", true, "dark", "dark", true],
    ["a stored theme that follows is not shown when the system changed", true, "dark", "light", false],
  ] as const)("before the engine answers, %s", (_name, followsSystem, appearance, system, shown) => {
    const stored = { shown: theme(appearance, "#abc"), followsSystem };
    const resolved = resolveTheme({ system, themes: NO_THEMES, stored });
    expect(resolved.theme === stored.shown).toBe(shown);
    expect(resolved.appearance).toBe(shown ? appearance : system);
  });

  it("ignores the stored theme once the engine has sent themes", () => {
    const stored = { shown: theme("dark", "#abc"), followsSystem: false };
    expect(resolveTheme({ system: "light", themes, stored }).name).toBe("day");
  });

  it("writes the theme as one sheet for its appearance", () => {
    const sheet = themeSheet({ appearance: "dark", colors: { accent: "#fff" }, tokens: { "--radius-lg": "10px" }, css: ".x { y: z }" });
    expect(sheet).toBe(':root, [data-theme="dark"] {\n--color-accent: #fff;\n--radius-lg: 10px;\n}\n.x { y: z }');
  });
});

describe("a theme being tried", () => {
  const trying = { name: "paper", choice: JSON.stringify(themes.choice) };
  it.each([
    ["is shown under the choice it was tried with", trying, themes.choice, themes.themes, "paper"],
    ["lapses when the person's choice changes", trying, "night", themes.themes, null],
    ["lapses when the theme goes away", trying, themes.choice, { day: themes.themes.day }, null],
    ["is nothing when none is tried", null, themes.choice, themes.themes, null],
    ["is never a name from the object's own make-up", { name: "toString", choice: JSON.stringify(themes.choice) }, themes.choice, themes.themes, null],
  ])("%s", (_name, tried, choice, known, shown) => {
    expect(triedTheme(tried, choice, known)).toBe(shown);
  });
});
