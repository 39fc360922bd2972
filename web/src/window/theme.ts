export type Appearance = "light" | "dark";
export type ThemeChoice = string | { light: string; dark: string };

export interface Theme {
  appearance: Appearance;
  colors: Record<string, string>;
  tokens: Record<string, string>;
  css: string;
  note?: unknown;
}

export interface Themes {
  themes: Record<string, Theme>;
  problems: Record<string, string>;
  choice: ThemeChoice;
  choiceProblem: string | null;
}

export const NO_THEMES: Themes = {
  themes: {},
  problems: {},
  choice: { light: "light", dark: "dark" },
  choiceProblem: null,
};

export interface StoredTheme {
  shown: Theme;
  followsSystem: boolean;
}

export type ThemeProblem =
  | { text: string }
  | { key: "problem.theme"; params: { name: string; problem: string } }
  | { key: "problem.noTheme"; params: { name: string } };

export interface ResolvedTheme {
  theme: Theme | null;
  name: string | null;
  appearance: Appearance;
  followsSystem: boolean;
  problem: ThemeProblem | null;
}

function nameFor(choice: ThemeChoice | null | undefined, appearance: Appearance): string | null {
  if (choice === null || choice === undefined) return null;
  if (typeof choice === "string") return choice;
  return typeof choice[appearance] === "string" ? choice[appearance] : null;
}

/** Which theme the window shows, whether it follows the system, and which problem to show. */
export function resolveTheme(input: {
  system: Appearance;
  themes: Themes;
  layoutTheme?: ThemeChoice | null;
  tried?: ThemeChoice | null;
  stored?: StoredTheme | null;
}): ResolvedTheme {
  const { system, themes } = input;
  const fromLayout = input.tried ?? input.layoutTheme ?? null;
  const layoutName = nameFor(fromLayout, system);
  const layoutApplies = layoutName !== null && layoutName in themes.themes;
  const name = layoutApplies ? layoutName : nameFor(themes.choice, system);
  const theme = name !== null ? (themes.themes[name] ?? null) : null;

  const wanted = layoutName ?? name;
  const engineHasAny = Object.keys(themes.themes).length > 0 || Object.keys(themes.problems).length > 0;
  let problem: ThemeProblem | null = null;
  if (themes.choiceProblem) problem = { text: themes.choiceProblem };
  else if (wanted !== null && themes.problems[wanted]) {
    problem = { key: "problem.theme", params: { name: wanted, problem: themes.problems[wanted] } };
  } else if (wanted !== null && !(wanted in themes.themes) && engineHasAny) {
    problem = { key: "problem.noTheme", params: { name: wanted } };
  }

  const followsSystem =
    theme === null ||
    (layoutApplies && typeof fromLayout === "object" && fromLayout !== null) ||
    (!layoutApplies && typeof themes.choice === "object" && themes.choice !== null);

  if (!engineHasAny && input.stored) {
    const stored = input.stored;
    if (!stored.followsSystem || stored.shown.appearance === system) {
      return { theme: stored.shown, name: null, appearance: stored.shown.appearance, followsSystem: stored.followsSystem, problem };
    }
  }
  return { theme, name: theme ? name : null, appearance: theme?.appearance ?? system, followsSystem, problem };
}

/** The theme being tried, while the person's choice is the one it was tried under and the theme still exists. */
export function triedTheme(trying: { name: string; choice: string } | null, choice: unknown, themes: Record<string, unknown>): string | null {
  return trying !== null && trying.choice === JSON.stringify(choice ?? null) && Object.hasOwn(themes, trying.name) ? trying.name : null;
}

/** The style sheet text of a shown theme. */
export function themeSheet(theme: Theme): string {
  const lines = [`:root, [data-theme="${theme.appearance}"] {`];
  for (const [name, value] of Object.entries(theme.colors ?? {})) lines.push(`--color-${name}: ${value};`);
  for (const [name, value] of Object.entries(theme.tokens ?? {})) lines.push(`${name}: ${value};`);
  lines.push("}");
  lines.push(theme.css ?? "");
  return lines.join("\n");
}
