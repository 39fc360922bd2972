import { afterEach, describe, expect, it } from "vitest";
import { fillWord, languageChain, localText, mergeWords } from "./words";
import { APP_WORDS, KIT_WORDS } from "./tables";
import { currentLanguage, setLanguage, word } from "./current";

describe("language chain and merging", () => {
  it.each([
    ["sv-SE", ["en", "sv", "sv-SE"]],
    ["en-GB", ["en", "en-GB"]],
    ["en", ["en"]],
    ["zh-Hant-TW", ["en", "zh", "zh-Hant", "zh-Hant-TW"]],
  ])("%s gives %j", (tag, chain) => expect(languageChain(tag)).toEqual(chain));

  it("lays later languages and later tables over earlier ones", () => {
    const kit = { en: { a: "kit-en", b: "kit-en-b" }, sv: { a: "kit-sv" } };
    const app = { en: { b: "app-en", c: "app-en-c" }, sv: { c: "app-sv" } };
    const copy = { en: { d: "copy-en" }, sv: { c: "copy-sv" } };
    expect(mergeWords("sv-SE", kit, app, copy)).toEqual({ a: "kit-sv", b: "app-en", c: "copy-sv", d: "copy-en" });
    // A language the tables lack shows English with whatever the copy adds for it.
    expect(mergeWords("de", kit, app, { de: { a: "kopie" } })).toEqual({ a: "kopie", b: "app-en", c: "app-en-c" });
  });

  it("shows English for a key only English has, and the engine's Swedish copy over the table", () => {
    setLanguage("sv-SE", APP_WORDS, { en: { "extra.only": "Only English" }, sv: { "frame.settings": "Egna inställningar" } });
    expect(word("extra.only")).toBe("Only English");
    expect(word("frame.settings")).toBe("Egna inställningar");
    expect(word("frame.builder")).toBe("Byggaren");
    setLanguage("en", APP_WORDS);
  });
});

describe("filling words", () => {
  const table = mergeWords("en", KIT_WORDS, APP_WORDS);
  it.each([
    [{ count: 1 }, "The job “Sync” in Mail failed once."],
    [{ count: 3 }, "The job “Sync” in Mail failed 3 times in a row."],
    [{}, "The job “Sync” in Mail failed {count} times in a row."],
    [{ count: "1" }, "The job “Sync” in Mail failed once."],
  ])("problem.job.failed with %j", (extra, text) => {
    expect(fillWord(table, "problem.job.failed", { job: "Sync", name: "Mail", ...extra }, "en")).toBe(text);
  });

  it("uses Swedish plural rules and falls back to other", () => {
    const sv = mergeWords("sv", KIT_WORDS, APP_WORDS);
    expect(fillWord(sv, "kit.board.cards", { count: 1 }, "sv")).toBe("1 kort");
    expect(fillWord(sv, "engine.ask.messages.pictures", { count: 1 }, "sv")).toBe("en bild");
    expect(fillWord(sv, "engine.ask.messages.pictures", { count: 4 }, "sv")).toBe("4 bilder");
    expect(fillWord({ w: { other: "many", few: "few" } }, "w", { count: 1 }, "en")).toBe("many");
  });

  it("leaves unknown keys and unfilled placeholders as written", () => {
    expect(fillWord(table, "no.such.key", { x: 1 }, "en")).toBe("no.such.key");
    expect(fillWord({ e: "Engine {version}" }, "e", {}, "en")).toBe("Engine {version}");
    expect(fillWord(table, "shell.engine.ready", { version: "1.2" }, "en")).toBe("Engine 1.2");
  });
});

describe("local texts", () => {
  it.each([
    [{ en: "Notes", sv: "Anteckningar" }, "sv-SE", "Anteckningar"],
    [{ en: "Notes", sv: "Anteckningar" }, "de", "Notes"],
    [{ de: "Notizen" }, "fr", "Notizen"],
    ["plain", "sv", "plain"],
    [{}, "sv", ""],
  ])("%j in %s", (text, tag, expected) => expect(localText(text as never, tag)).toBe(expected));
});

describe("the language of the words shown", () => {
  afterEach(() => setLanguage("en", APP_WORDS));

  // The document's language is that of the words; formats and plurals follow the tag while the
  // words are in its language, else the words' own language.
  it.each([
    ["sv-SE", undefined, "sv", "sv-SE", "Visa"],
    ["sv", undefined, "sv", "sv", "Visa"],
    ["en-GB", undefined, "en", "en-GB", "Show"],
    ["ar-EG", undefined, "en", "en", "Show"],
    ["fr", { fr: {} }, "en", "en", "Show"],
    ["ar-EG", { ar: { "engine.window.show": "عرض" } }, "ar", "ar-EG", "عرض"],
    ["sv-SE", { "sv-SE": { "engine.window.show": "Visa nu" } }, "sv-SE", "sv-SE", "Visa nu"],
    ["not a tag!", undefined, "en", "en", "Show"],
    ["sv-not a region", undefined, "sv", "sv", "Visa"],
  ])("%s with the copy %j reads as %s and formats as %s", (tag, copy, lang, locale, show) => {
    setLanguage(tag, APP_WORDS, copy);
    expect(document.documentElement.lang).toBe(lang);
    expect(currentLanguage()).toBe(locale);
    expect(word("engine.window.show")).toBe(show);
  });

  it("goes back to English with the words", () => {
    setLanguage("sv-SE", APP_WORDS);
    setLanguage("en", APP_WORDS);
    expect(document.documentElement.lang).toBe("en");
    expect(currentLanguage()).toBe("en");
  });

  it("chooses plurals by the rules of the words' language", () => {
    // French counts 0 as one; English words say "0 cards".
    setLanguage("fr", APP_WORDS);
    expect(word("kit.board.cards", { count: 0 })).toBe("0 cards");
    setLanguage("sv-SE", APP_WORDS);
    expect(word("engine.ask.messages.pictures", { count: 1 })).toBe("en bild");
  });
});
