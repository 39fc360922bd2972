import { pluralRules } from "./intl";

/** A word: a text, or for words that depend on a number, texts by plural category. */
export type Word = string | ({ other: string } & Partial<Record<Intl.LDMLPluralRule, string>>);
export type Words = Record<string, Word>;
export type WordTable = Record<string, Words>;
export type Params = Record<string, unknown>;
export type LocalText = string | Record<string, string>;

/** "en" first, then each prefix of the tag by its "-" parts, shortest first, no repeats. */
export function languageChain(tag: string): string[] {
  const chain = ["en"];
  const parts = tag.split("-").filter((part) => part.length > 0);
  for (let end = 1; end <= parts.length; end++) {
    const prefix = parts.slice(0, end).join("-");
    if (!chain.includes(prefix)) chain.push(prefix);
  }
  return chain;
}

/** The language a tag's words are shown in: the most specific part of its chain that a table has words for; "en" when none has. */
export function wordsLanguage(tag: string, ...tables: Array<WordTable | undefined | null>): string {
  let found = "en";
  for (const language of languageChain(tag)) {
    const has = tables.some((table) => {
      const words = table?.[language];
      return !!words && typeof words === "object" && Object.keys(words).length > 0;
    });
    if (has) found = language;
  }
  return validTag(found) ?? "en";
}

/**
 * The locale that numbers, dates, plurals and lists follow: the tag itself while its words are in
 * its own language (sv-SE, en-GB), else the language of the words shown, so an Arabic computer
 * with English words writes English digits and AM/PM.
 */
export function formatLanguage(tag: string, shown: string): string {
  const primary = (value: string) => value.split("-")[0].toLowerCase();
  if (primary(tag) !== primary(shown)) return shown;
  return validTag(tag) ?? shown;
}

function validTag(tag: string): string | null {
  try {
    return Intl.getCanonicalLocales(tag)[0] ?? null;
  } catch {
    return null;
  }
}

/** One table: for each language of the chain, each table's words laid over what is there. */
export function mergeWords(tag: string, ...tables: Array<WordTable | undefined | null>): Words {
  const merged: Words = {};
  for (const language of languageChain(tag)) {
    for (const table of tables) {
      const words = table?.[language];
      if (words && typeof words === "object") Object.assign(merged, words);
    }
  }
  return merged;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function pluralRulesOf(tag: string): Intl.PluralRules {
  try {
    return pluralRules(tag);
  } catch {
    return pluralRules("en");
  }
}

/** The word of a key with its plural category chosen and its placeholders filled. */
export function fillWord(table: Words, key: string, params: Params | undefined, tag: string): string {
  if (!Object.prototype.hasOwnProperty.call(table, key)) return key;
  const word = table[key];
  let text: string;
  if (typeof word === "string") text = word;
  else if (word && typeof word === "object") {
    const raw = params?.count;
    const count = typeof raw === "number" ? raw : raw === undefined ? 0 : Number(raw);
    const category = pluralRulesOf(tag).select(Number.isNaN(count) ? 0 : count);
    text = word[category] ?? word.other;
  } else return key;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

/** A plain text as it is; else the most specific language of the chain that the object has. */
export function localText(text: LocalText | null | undefined, tag: string): string {
  if (typeof text === "string") return text;
  if (!text || typeof text !== "object") return "";
  for (const language of languageChain(tag).reverse()) {
    const entry = text[language];
    if (typeof entry === "string") return entry;
  }
  const first = Object.values(text)[0];
  return typeof first === "string" ? first : "";
}
