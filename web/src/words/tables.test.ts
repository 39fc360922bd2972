import { describe, expect, it } from "vitest";
import { APP_WORDS, KIT_WORDS } from "./tables";
import type { Word, Words } from "./words";

const placeholders = (word: Word) =>
  [...new Set((typeof word === "string" ? [word] : Object.values(word)).flatMap((text) => [...(text ?? "").matchAll(/\{(\w+)\}/g)].map((m) => m[1])))].sort();

describe.each([
  ["KIT_WORDS", KIT_WORDS, 175, 7],
  ["APP_WORDS", APP_WORDS, 612, 14],
])("%s", (_name, table, keys, plurals) => {
  const en = table.en as Words;
  const sv = table.sv as Words;

  it("has the same keys in English and Swedish, in the same order", () => {
    expect(Object.keys(en)).toHaveLength(keys);
    expect(Object.keys(sv)).toEqual(Object.keys(en));
  });

  it("has its plural words as {one, other} in both languages", () => {
    const plural = Object.keys(en).filter((key) => typeof en[key] === "object");
    expect(plural).toHaveLength(plurals);
    for (const key of plural) {
      expect(Object.keys(en[key] as object).sort()).toEqual(["one", "other"]);
      expect(typeof sv[key]).toBe("object");
    }
  });

  it("fills the same placeholders in both languages", () => {
    const differ = Object.keys(en).filter((key) => placeholders(en[key]).join() !== placeholders(sv[key]).join());
    expect(differ).toEqual([]);
  });

  it("has no text left empty or untranslated by accident", () => {
    const empty = Object.keys(en).filter((key) => placeholders(en[key]).length === 0 && JSON.stringify(en[key]).length <= 2);
    expect(empty).toEqual([]);
  });
});

describe("sections", () => {
  it.each([
    ["frame.", 10],
    ["onboarding.", 59],
    ["problem.", 25],
    ["shell.", 38],
    ["sdk.", 55],
    ["engine.", 425],
  ])("%s has %i keys", (prefix, count) => {
    expect(Object.keys(APP_WORDS.en).filter((key) => key.startsWith(prefix))).toHaveLength(count);
  });
  it("kit keys all begin with kit.", () => {
    expect(Object.keys(KIT_WORDS.en).every((key) => key.startsWith("kit."))).toBe(true);
  });
});

describe("texts quoted exactly", () => {
  it.each([
    ["en", "engine.window.show", "Show"],
    ["en", "engine.window.quit", "Quit Tovra"],
    ["en", "engine.window.closeWindow", "Close Window"],
    ["en", "engine.window.didNotWork", "{label} did not work"],
    ["en", "engine.window.couldNotOpen", "Could not open {label}"],
    ["en", "engine.window.settings", "Settings…"],
    ["en", "engine.window.builder", "Builder"],
    ["en", "engine.window.troubleshoot", "Troubleshoot"],
    ["en", "engine.window.bundledSettings", "Open Settings without my changes"],
    ["en", "engine.window.bundledBuilder", "Open Builder without my changes"],
    ["en", "engine.window.recover", "Bring back the app's shortcuts and layout"],
    ["sv", "engine.window.show", "Visa"],
    ["sv", "engine.window.quit", "Avsluta Tovra"],
    ["sv", "engine.window.closeWindow", "Stäng fönster"],
    ["sv", "engine.window.didNotWork", "{label} fungerade inte"],
    ["sv", "engine.window.couldNotOpen", "Kunde inte öppna {label}"],
    ["sv", "engine.window.settings", "Inställningar…"],
    ["sv", "engine.window.builder", "Byggaren"],
    ["sv", "engine.window.troubleshoot", "Felsök"],
    ["sv", "engine.window.bundledSettings", "Öppna Inställningar utan mina ändringar"],
    ["sv", "engine.window.bundledBuilder", "Öppna Byggaren utan mina ändringar"],
    ["sv", "engine.window.recover", "Ta tillbaka appens kortkommandon och layout"],
    ["en", "frame.welcome.title", "Welcome to *your* app!"],
    ["sv", "frame.welcome.title", "Välkommen till *din* app!"],
    ["en", "engine.mail.gmail.step2", "Type **Tovra** as the app name and click **Create**."],
    ["sv", "engine.login.page.takesItFromHere", "<em>Din</em> app tar det härifrån."],
    ["en", "shell.engine.connecting", "Connecting to engine"],
    ["en", "shell.engine.ready", "Engine {version}"],
    ["en", "shell.engine.unavailable", "Engine unavailable"],
    ["en", "problem.theme", "Theme {name} has a problem: {problem}"],
    ["en", "problem.noTheme", 'There is no theme "{name}".'],
    ["en", "problem.layout", "Layout {name} has a problem: {problem}"],
    ["en", "shell.recovered", "Shortcuts and layout are reset"],
    ["en", "sdk.failed", "That didn't go through"],
    ["en", "sdk.refused.maybe_sent", "Sending stopped before an answer came, so it may have gone out. Look before you send it again."],
    ["en", "sdk.refused.other", "The service didn't take this change."],
    ["en", "kit.working", "Working"],
    ["en", "sdk.theme.system", "System"],
  ])("%s %s", (language, key, text) => {
    const table = key.startsWith("kit.") ? KIT_WORDS : APP_WORDS;
    expect(table[language][key]).toBe(text);
  });

  it.each([
    ["en", "engine.ask.drop.detail", { one: '{name} no longer uses "{collection}". A copy of the row is kept in the {folder} folder of your app.', other: '{name} no longer uses "{collection}". A copy of the rows is kept in the {folder} folder of your app.' }],
    ["sv", "kit.steps.workedThrough", { one: "Gick igenom {count} steg", other: "Gick igenom alla {count} steg" }],
    ["sv", "problem.job.failed", { one: "Jobbet ”{job}” i {name} misslyckades.", other: "Jobbet ”{job}” i {name} har misslyckats {count} gånger i rad." }],
  ])("plural %s %s", (language, key, word) => {
    const table = key.startsWith("kit.") ? KIT_WORDS : APP_WORDS;
    expect(table[language][key]).toEqual(word);
  });
});
